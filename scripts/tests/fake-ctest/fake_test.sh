# One googletest case as ctest sees it: it passes; or it passes and its leak check then dies in
# LeakSanitizer's tracer, always or only the first time (a file remembers); or the tracer's lines
# come after a failed check, or before a signal or a hang. The tracer's lines are the sanitizer's own.
passed() {
  echo '[==========] 1 test from 1 test suite ran. (5 ms total)'
  echo '[  PASSED  ] 1 test.'
}
tracer_lines() {
  echo 'Tracer caught signal 11: addr=0x0 pc=0x7f31c9a3b8b0 sp=0x7f31c27ffce0' >&2
  echo '==4242==LeakSanitizer has encountered a fatal error.' >&2
  echo '==4242==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1' >&2
  echo '==4242==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)' >&2
}
tracer_crash() {
  tracer_lines
  exit 1
}
case $1 in
  pass) passed ;;
  tracer-once)
    passed
    [ -e "$2" ] && exit 0
    : >"$2"
    tracer_crash ;;
  tracer-always) passed; tracer_crash ;;
  tracer-after-failure)
    echo 'fake_test.cpp:12: Failure'
    echo '[  FAILED  ] Tracer.AfterAFailedCheck (3 ms)'
    echo '[  PASSED  ] 0 tests.'
    echo '[  FAILED  ] 1 test, listed below:'
    tracer_crash ;;
  tracer-then-signal) passed; tracer_lines; kill -SEGV $$ ;;
  tracer-then-hang) passed; tracer_lines; exec sleep 30 ;;
  *) echo "fake_test.sh: unknown case $1" >&2; exit 2 ;;
esac
