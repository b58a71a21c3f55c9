// VornViewerDx's effect: one textured quad placed by three matrices, and the
// colour of every format the viewer lists.

cbuffer ViewConstants : register(b0)
{
    matrix World;       // the unit square to clip space, with zoom and pan
    matrix UnitSquare;  // the unit square to clip space alone (already part of World)
    matrix Projection;  // identity
};

// How the texels become colour: x the way (below), y the image width in pixels.
cbuffer FormatConstants : register(b1)
{
    float4 format_info;
};

Texture2D plane0 : register(t0);
Texture2D plane1 : register(t1);
Texture2D plane2 : register(t2);
SamplerState linear_sampler : register(s0);

struct VS_INPUT
{
    float3 pos : POSITION;
    float2 uv : TEXCOORD0;
};

struct PS_INPUT
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
};

PS_INPUT VS(VS_INPUT input)
{
    PS_INPUT output;
    float4 p = float4(input.pos.xy, input.pos.z, 1.0);
    p = mul(mul(p, World), Projection);
    output.pos = p;
    output.uv = input.uv;
    return output;
}

// Full-range BT.601 (luma 0 to 1 is black to white, chroma centred on 0.5), as the OpenGL viewer
// draws it.
float3 yuv_to_rgb(float3 yuv)
{
    return float3(yuv.x + 1.40750 * yuv.z - 0.70375,
                  yuv.x - 0.34550 * yuv.y - 0.71690 * yuv.z + 0.53120,
                  yuv.x + 1.77900 * yuv.y - 0.88950);
}

// The texel under uv of a plane of w x h texels.
int2 texel_at(float2 uv, uint w, uint h)
{
    return clamp(int2(uv * float2(w, h)), int2(0, 0), int2(w, h) - 1);
}

// Ways: 0 R,G,B bytes; 1 B,G,R; 2 gray; 3 Y,U,V; 4 Y0,U,Y1,V pairs; 5 U,Y0,V,Y1 pairs; 6 planes Y, U, V.
float4 PS(PS_INPUT input) : SV_Target
{
    int way = int(format_info.x);
    float width = format_info.y;
    if (way == 6)
    {
        uint w, h;
        plane0.GetDimensions(w, h);
        int2 luma = texel_at(input.uv, w, h);
        uint cw, ch;
        plane1.GetDimensions(cw, ch);
        // Subsampling from the plane sizes, as the OpenGL viewer steps it: 1, 2 or 4 columns, 1 or 2 rows.
        int2 step = int2(cw == w ? 1 : (cw == w / 2 ? 2 : 4), ch == h ? 1 : 2);
        int2 chroma = min(luma / step, int2(cw, ch) - 1);
        float3 yuv = float3(plane0.Load(int3(luma, 0)).r, plane1.Load(int3(chroma, 0)).r,
                            plane2.Load(int3(chroma, 0)).r);
        return float4(yuv_to_rgb(yuv), 1.0);
    }
    if (way == 4 || way == 5)
    {
        int pixel = int(input.uv.x * width);
        uint w, h;
        plane0.GetDimensions(w, h);
        int2 at = texel_at(input.uv, w, h);
        bool odd = (pixel & 1) != 0;
        if (pixel / 2 >= int(w))
        {
            odd = true;  // an odd width's last pixel repeats the last whole pair
        }
        // Texels are B8G8R8A8: memory bytes 0 to 3 are b, g, r, a.
        float4 bytes = plane0.Load(int3(at, 0)).bgra;
        float3 yuv = way == 4 ? float3(odd ? bytes.z : bytes.x, bytes.y, bytes.w)
                              : float3(odd ? bytes.w : bytes.y, bytes.x, bytes.z);
        return float4(yuv_to_rgb(yuv), 1.0);
    }
    float4 bytes = plane0.Sample(linear_sampler, input.uv).bgra;
    if (way == 1)
        return float4(bytes.zyx, 1.0);
    if (way == 2)
        return float4(bytes.xxx, 1.0);
    if (way == 3)
        return float4(yuv_to_rgb(bytes.xyz), 1.0);
    return float4(bytes.xyz, 1.0);
}
