#!/usr/bin/env bash
# Writes the encoder files of testdata/jpeg/ and testdata/j2k/ that jpeg_coding_test loads, each
# by the command beside it. Needs libjpeg-turbo-progs (cjpeg, jpegtran), imagemagick, python3-pil
# and libopenjp2-tools; the files are committed, so the tests need none of them.
# Run from anywhere: bash image_decoding/testdata/jpeg/make-files.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

jpeg/pictures.py photo 320 240 "$tmp/photo.ppm"
jpeg/pictures.py grey-gradient 6000 4000 "$tmp/gradient.pgm"
jpeg/pictures.py flat-grey 4000 4000 "$tmp/flat.pgm"
jpeg/pictures.py photo 512 384 "$tmp/photo512.ppm"
jpeg/pictures.py flat-grey 2048 2048 "$tmp/flat2048.pgm"

j=jpeg
# Arithmetic coding: flat and gradient pictures in a few hundred bytes, far under a bit a block.
cjpeg -arithmetic "$tmp/flat.pgm" > $j/arith-flat-grey-4000-square.jpg
cjpeg -arithmetic "$tmp/gradient.pgm" > $j/arith-gradient-grey-6000x4000.jpg
cjpeg -arithmetic -progressive "$tmp/flat.pgm" > $j/arith-progressive-flat-grey-4000-square.jpg
cjpeg -arithmetic -progressive "$tmp/photo.ppm" > $j/arith-progressive-photo.jpg
cjpeg -arithmetic -restart 1 "$tmp/photo.ppm" > $j/arith-restart-every-row-photo.jpg
cjpeg -arithmetic -scans $j/every-bit-plane-colour.scans "$tmp/photo.ppm" > $j/arith-every-bit-plane-photo.jpg
cjpeg -quality 75 "$tmp/photo.ppm" > "$tmp/baseline.jpg"
jpegtran -arithmetic "$tmp/baseline.jpg" > $j/jpegtran-arithmetic-photo.jpg
# Progressive scripts: every bit plane (41 scans in colour, 23 in grey), Al = 7 in 9 scans, bands
# out of zig-zag order; libjpeg's own script with restart markers and each sampling.
cjpeg -scans $j/every-bit-plane-colour.scans "$tmp/photo.ppm" > $j/every-bit-plane-photo.jpg
cjpeg -grayscale -scans $j/every-bit-plane-grey.scans "$tmp/photo.ppm" > $j/every-bit-plane-grey-photo.jpg
cjpeg -scans $j/al7-nine-scans.scans "$tmp/photo.ppm" > $j/al7-nine-scans-photo.jpg
cjpeg -scans $j/bands-out-of-order.scans -sample 1x1 "$tmp/photo.ppm" > $j/bands-out-of-order-photo.jpg
cjpeg -progressive -restart 2B "$tmp/photo.ppm" > $j/progressive-restart-every-2-mcus-photo.jpg
cjpeg -progressive -sample 1x1 "$tmp/photo.ppm" > $j/progressive-sample-1x1-photo.jpg
cjpeg -sample 2x2 -restart 1 "$tmp/photo.ppm" > $j/baseline-sample-2x2-restart-every-row-photo.jpg
cjpeg -progressive "$tmp/flat.pgm" > $j/progressive-flat-grey-4000-square.jpg
# 11000 x 11000 in colour, progressive, so that every coefficient is held beside the picture:
# 707 MiB of 4:2:0, 1039 MiB of 4:4:4, both within the decoder's memory.
convert -size 11000x11000 xc:'#5a8040' -depth 8 "$tmp/flat11000.ppm"
cjpeg -arithmetic -scans $j/dc-then-ac.scans -sample 2x2 "$tmp/flat11000.ppm" > $j/arith-progressive-420-flat-11000-square.jpg
cjpeg -arithmetic -scans $j/dc-then-ac.scans -sample 1x1 "$tmp/flat11000.ppm" > $j/arith-progressive-444-flat-11000-square.jpg
rm "$tmp/flat11000.ppm"
# ImageMagick and Pillow.
convert "$tmp/photo.ppm" -interlace JPEG -quality 80 $j/imagemagick-progressive-photo.jpg
convert "$tmp/photo.ppm" -define jpeg:arithmetic-coding=true -sampling-factor 2x1 $j/imagemagick-arithmetic-422-photo.jpg
/usr/bin/python3 -c "
from PIL import Image
im = Image.open('$tmp/photo.ppm')
im.save('$j/pillow-progressive-optimized-photo.jpg', progressive=True, optimize=True)
im.save('$j/pillow-444-quality-95-photo.jpg', quality=95, subsampling=0)
Image.open('$tmp/flat2048.pgm').save('$j/pillow-progressive-flat-grey-2048-square.jpg', progressive=True)
"

k=j2k
# Many tiles, layers, precincts and resolutions; markers before each packet and after its header.
opj_compress -i "$tmp/photo512.ppm" -o $k/tiles-64-layers-3-precincts-sop-eph.j2k -t 64,64 -n 4 -r 40,20,10 \
  -c [32,32],[16,16] -SOP -EPH > /dev/null
# Tile-parts a layer each (cut at a layer by dropping the later ones): of 12 tiles, and of one
# tile of many precincts, whose first layers hold less than a byte for each packet of all four;
# and 12 layers.
opj_compress -i "$tmp/photo512.ppm" -o $k/tiles-128-tile-part-per-layer.j2k -t 128,128 -r 80,40,20,10 -TP L > /dev/null
opj_compress -i "$tmp/photo512.ppm" -o $k/tile-part-per-layer-precincts-32.j2k -TP L -r 100,80,60,40 -c [32,32] \
  -b 32,32 > /dev/null
opj_compress -i "$tmp/photo512.ppm" -o $k/layers-12-resolutions-7.j2k -n 7 -r 400,300,200,150,100,80,60,50,40,30,20,10 \
  > /dev/null
opj_compress -i "$tmp/flat2048.pgm" -o $k/flat-grey-2048-square-tiles-256-layers-5.jp2 -t 256,256 -r 100,50,20,10,5 \
  > /dev/null
convert "$tmp/photo.ppm" -quality 30 $k/imagemagick-photo.jp2
# A marker before every packet (SOP), so that the packets can be counted, over odd geometry:
# picture and tile offsets, subsampled components, precincts per resolution, each progression.
jpeg/pictures.py photo 203 151 "$tmp/odd.ppm"
opj_compress -i "$tmp/odd.ppm" -o $k/sop-offsets-tiles-60x90-precincts.j2k -SOP -d 13,7 -T 5,3 -t 60,90 -n 4 \
  -c [128,128],[64,64],[32,32],[16,16] -r 200,100,50 -p RPCL > /dev/null
opj_compress -i "$tmp/odd.ppm" -o $k/sop-subsampled-tiles-50-precincts.j2k -SOP -s 2,2 -t 50,50 -n 3 \
  -c [32,32],[8,8] -r 100 -p PCRL > /dev/null
opj_compress -i "$tmp/odd.ppm" -o $k/sop-layers-5-precincts-down-to-2.j2k -SOP -n 5 -c [32,32],[16,16],[8,8],[4,4],[2,2] \
  -r 400,200,100,50,25 -p CPRL > /dev/null
