"""Script pipelines of the texture viewer.

The viewer imports this module at start when is_with_python3 is set in
res/config.yaml, calls get_pipeline_array() and makes one object of each class
it names. A pipeline class derives from PYRender.IPipeline (and runs its
constructor) and defines six methods:

    get_support_table(self)                    -> [(format name, pixel-format code), ...]
    name(self)                                 -> text shown before the format name
    load(self, transfer, info, image)          -> int: read planes into a VImage
    upload(self, rc, image, texture)           -> int: textures from a VImage's planes
    upload2(self, rc, transfer, info, texture) -> None: textures from a plane source
    render(self, rc, texture, param)           -> int: draw param.current_vao_buffer

Codes that a built-in pipeline draws stay with it; a script pipeline is used for
the others. A method that is missing or raises is reported on the debugger
output and the viewer goes on with a neutral result.

The example below shows 32-bit packed pixels whose channels are not in RGBA
order: packed32a as A, R, G, B bytes and packed32b as A, B, G, R bytes.
"""

import PYRender
import TGL

GL_TEXTURE0 = 0x84C0

VERTEX_SHADER = """#version 150
uniform mat4 unifm_mvp_mat;
in vec4 attr_vertex;
in vec2 attr_texcoord;
out vec2 v_texcoord;
void main() {
    gl_Position = unifm_mvp_mat * attr_vertex;
    v_texcoord = attr_texcoord;
}
"""

# The texture holds the four bytes of a pixel as r, g, b, a; SWIZZLE picks the
# red, green and blue of the picture among them.
FRAGMENT_SHADER = """#version 150
uniform sampler2D tex2D_v;
uniform vec2 b_is_flip;
uniform float texcoord_x_scale;
in vec2 v_texcoord;
out vec4 colour;
void main() {
    vec2 t = v_texcoord;
    t.x = b_is_flip.x > 0.5 ? 1.0 - t.x : t.x;
    t.y = b_is_flip.y > 0.5 ? 1.0 - t.y : t.y;
    t.x *= texcoord_x_scale;
    colour = vec4(texture(tex2D_v, t).SWIZZLE, 1.0);
}
"""


class ChannelSwizzle(PYRender.IPipeline):
    """One plane of four bytes per pixel, channels picked by a swizzle per code."""

    # (format name, code, swizzle of the texel's r, g, b, a)
    FORMATS = [("argb32", 54, "gba"), ("abgr32", 55, "abg")]

    def __init__(self):
        PYRender.IPipeline.__init__(self)
        self.programs = {}  # swizzle -> Shader, built on first draw (a context is current then)

    def get_support_table(self):
        return [(text, code) for text, code, _ in self.FORMATS]

    def name(self):
        return "py.swizzle"

    def load(self, transfer, info, image):
        transfer.load(info.tex_buffer[0], image.data[0], image.line_size[0] * image.height)
        return 0

    def upload(self, rc, image, texture):
        self._describe(texture, image.pixel_format, image.width, image.height, image.line_size[0])
        self._define(rc, texture, image.line_size[0], image.height, image.data[0])
        return 0

    def upload2(self, rc, transfer, info, texture):
        pitch, rows = info.line_size[0], info.height
        staging = PYRender.TexBuffer(pitch * rows)
        transfer.load(info.tex_buffer[0], staging.data, staging.size)
        self._describe(texture, info.pixel_format, info.width, rows, pitch)
        self._define(rc, texture, pitch, rows, staging.data)

    def render(self, rc, texture, param):
        info = texture.tex_info
        program = self._program(self._swizzle(info.pixel_format))
        program.bind()
        TGL.glActiveTexture(GL_TEXTURE0)
        TGL.glBindTexture(TGL.GL_TEXTURE_2D, texture.gl_tex_src_array[0])
        TGL.glBindVertexArray(param.current_vao_buffer.id)
        program.set_uniform_matrix_4x4("unifm_mvp_mat", 1, 0, rc.mvp_mat44)
        program.set_uniform1i("tex2D_v", 0)
        flip = param.is_using_flip
        program.set_uniform2f("b_is_flip", float(flip and param.is_flip_horizontal),
                              float(flip and param.is_flip_vertical))
        texels = max(info.line_size[0] // 4, 1)
        program.set_uniform1f("texcoord_x_scale", info.width / texels)
        TGL.glDrawArrays(TGL.GL_TRIANGLE_FAN, 0, 4)
        TGL.glBindVertexArray(0)
        TGL.glBindTexture(TGL.GL_TEXTURE_2D, 0)
        program.unbind()
        return 0

    def _swizzle(self, code):
        for _, c, swizzle in self.FORMATS:
            if c == code:
                return swizzle
        return "rgb"

    @staticmethod
    def _describe(texture, code, width, height, pitch):
        info = texture.tex_info
        info.pixel_format = code
        info.width = width
        info.height = height
        info.line_size[0] = pitch

    @staticmethod
    def _define(rc, texture, pitch, rows, pixels):
        # The texture is as wide as the pitch, so rows are read at the pitch;
        # render() shows only the image's own width of it.
        TGL.glBindTexture(TGL.GL_TEXTURE_2D, texture.gl_tex_src_array[0])
        for parameter, value in ((TGL.GL_TEXTURE_MAG_FILTER, TGL.GL_LINEAR),
                                 (TGL.GL_TEXTURE_MIN_FILTER, TGL.GL_LINEAR),
                                 (TGL.GL_TEXTURE_WRAP_S, TGL.GL_CLAMP_TO_EDGE),
                                 (TGL.GL_TEXTURE_WRAP_T, TGL.GL_CLAMP_TO_EDGE)):
            TGL.glTexParameteri(TGL.GL_TEXTURE_2D, parameter, value)
        TGL.glTexImage2D(TGL.GL_TEXTURE_2D, 0, rc.gl_tex_format, pitch // 4, rows, 0,
                         TGL.GL_RGBA, TGL.GL_UNSIGNED_BYTE, pixels)
        TGL.glBindTexture(TGL.GL_TEXTURE_2D, 0)

    def _program(self, swizzle):
        program = self.programs.get(swizzle)
        if program is None:
            program = PYRender.Shader()
            for stage, text in ((TGL.GL_VERTEX_SHADER, VERTEX_SHADER),
                                (TGL.GL_FRAGMENT_SHADER, FRAGMENT_SHADER.replace("SWIZZLE", swizzle))):
                program.set_shader(stage, text, len(text.encode()))
            program.bind_attrib_location(0, "attr_vertex")
            program.bind_attrib_location(1, "attr_texcoord")
            if program.link() != 0:
                raise RuntimeError("the swizzle program does not link")
            self.programs[swizzle] = program
        return program


def get_pipeline_array():
    return ["ChannelSwizzle"]
