// The Tarvel-8A card seen from above, as Settings shows it: 600 x 426, one unit a pixel.
// Features lie exactly under the highlights of the Settings layout (board-image coordinates,
// x right, y down from the top-left corner):
//   the 37-pin D-sub on the mounting bracket along the top edge    (64, 0, 473 x 161)
//   the two blocks of four filter jumpers at the lower left        (40, 352, 193 x 57)
//   the three-screw terminal of the FET supply at the lower right   (540, 357, 61 x 71)
// The camera looks straight down from far away, so that the board's surface maps to the image
// without distortion; parts standing on it lean out a little, as in a photograph.
// Rendered by make_photo.sh.
#version 3.7;
global_settings { assumed_gamma 1.0 max_trace_level 8 }

#declare FontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";

// Image coordinates (x right, y down) to the scene's: the board in the plane z = 0, parts
// standing towards the camera (negative z).
#macro P(X, Y) <X, 426 - (Y), 0> #end
#macro PZ(X, Y, Z) <X, 426 - (Y), -(Z)> #end
// An upright box over the image rectangle (X0, Y0)-(X1, Y1), H high, standing on height Z.
#macro Block(X0, Y0, X1, Y1, Z, H) box { PZ(X0, Y1, Z), PZ(X1, Y0, Z + H) } #end

camera {
  perspective
  location <300, 213, -3000>
  direction <0, 0, 3000>
  right <600, 0, 0>
  up <0, 426, 0>
  sky <0, 1, 0>
  look_at <300, 213, 0>
  aperture 80
  focal_point <300, 213, -4>
  blur_samples 24
  confidence 0.9
  variance 1/2000
}

// A large soft light high at the top left, and a faint fill from the other side.
light_source {
  <-700, 1300, -1300>
  color rgb <1.0, 0.97, 0.92> * 1.2
  area_light <400, 0, 0>, <0, 400, 0>, 6, 6
  adaptive 1
  jitter
}
light_source { <1200, -400, -2200> color rgb <0.55, 0.6, 0.7> * 0.45 shadowless }
background { rgb <0.06, 0.06, 0.07> }
// A large softbox beside the camera: never seen itself, but the glossy mask and the metal
// mirror it as the broad sheen a photographer's light leaves on a board.
box { <520, 150, -2050>, <2000, 700, -2000>
  texture { pigment { color rgb <1.0, 0.98, 0.95> } finish { ambient 0 diffuse 0 emission 5 } }
  no_image no_shadow }
// What the metal parts reflect: a dim ceiling and the room's darker walls (the softbox is the
// bright thing in the room).
sky_sphere {
  pigment { gradient z color_map { [0.0 rgb <0.42, 0.42, 0.40>] [0.5 rgb <0.22, 0.23, 0.24>] [1.0 rgb <0.08, 0.08, 0.08>] }
    scale 2 translate -z }
}

// ---- materials ------------------------------------------------------------------------
#declare Mask = texture {
  pigment { bozo color_map { [0 rgb <0.032, 0.215, 0.095>] [1 rgb <0.04, 0.25, 0.11>] } scale 40 }
  normal { granite 0.04 scale 3 }
  finish { ambient 0.03 diffuse 0.75 specular 0.55 roughness 0.012 reflection { 0.02, 0.09 fresnel on } }
}
// Copper seen through the mask: a little lighter and shinier where the mask lies over it.
#declare TraceTex = texture {
  pigment { color rgb <0.075, 0.33, 0.14> }
  finish { ambient 0.03 diffuse 0.7 specular 0.7 roughness 0.008 reflection { 0.04 } }
}
#declare Gold = texture {
  pigment { color rgb <0.95, 0.72, 0.30> }
  finish { ambient 0.02 diffuse 0.45 specular 0.9 roughness 0.006 metallic reflection { 0.35 metallic } }
}
#declare Tin = texture {
  pigment { color rgb <0.78, 0.79, 0.80> }
  finish { ambient 0.02 diffuse 0.55 specular 0.8 roughness 0.01 metallic reflection { 0.25 metallic } }
}
#declare Nickel = texture {
  pigment { color rgb <0.62, 0.63, 0.65> }
  // Drawn steel: fine streaks along the shell.
  normal { wrinkles 0.12 scale <40, 0.4, 0.4> }
  finish { ambient 0.02 diffuse 0.6 specular 0.7 roughness 0.02 metallic reflection { 0.22 metallic } }
}
#declare Zinc = texture {
  pigment { color rgb <0.62, 0.64, 0.66> }
  normal { granite 0.12 scale 6 }
  finish { ambient 0.02 diffuse 0.7 specular 0.35 roughness 0.04 metallic reflection { 0.1 } }
}
#declare BlackPlastic = texture {
  pigment { color rgb <0.025, 0.025, 0.028> }
  normal { granite 0.05 scale 2 }
  finish { ambient 0.01 diffuse 0.6 specular 0.25 roughness 0.03 }
}
#declare EpoxyBlack = texture {
  pigment { color rgb <0.04, 0.04, 0.045> }
  finish { ambient 0.01 diffuse 0.6 specular 0.35 roughness 0.02 }
}
#declare OptoWhite = texture {
  pigment { color rgb <0.86, 0.85, 0.80> }
  finish { ambient 0.02 diffuse 0.75 specular 0.3 roughness 0.03 }
}
#declare Silk = texture {
  pigment { color rgb <0.93, 0.93, 0.88> }
  finish { ambient 0.04 diffuse 0.85 specular 0.1 roughness 0.05 }
}
#declare TerminalBlue = texture {
  pigment { color rgb <0.06, 0.25, 0.62> }
  finish { ambient 0.02 diffuse 0.7 specular 0.45 roughness 0.015 }
}
#declare FR4 = texture {
  pigment { color rgb <0.55, 0.52, 0.30> }
  finish { ambient 0.02 diffuse 0.7 }
}

// ---- the board ------------------------------------------------------------------------
// Board outline: the fibre edge, the masked top, and the bus edge connector's cut-out.
box { PZ(0, 426, -1.6), PZ(600, 0, 0) texture { FR4 } }
box { PZ(0.5, 425.5, 0), PZ(599.5, 0.5, 0.15) texture { Mask } interior { ior 1.5 } }

// Copper traces under the mask, on both sides of the isolation gap (none crosses it).
#macro TraceH(X0, X1, Y, W) Block(X0, Y - W / 2, X1, Y + W / 2, 0.1, 0.12) #end
#macro TraceV(X, Y0, Y1, W) Block(X - W / 2, Y0, X + W / 2, Y1, 0.1, 0.12) #end
union {
  // Field side: from the connector's pins down to the optocouplers' field pins.
  #for (I, 0, 7)
    TraceV(120 + I * 42, 168, 186, 2.2)
    TraceH(96 + I * 42, 120 + I * 42, 168, 2.2)
  #end
  TraceH(470, 580, 230, 3)
  TraceV(580, 230, 350, 3)
  TraceV(560, 232, 350, 2)
  TraceH(472, 560, 242, 2)
  // Bus side: from the optocouplers' bus pins to the driver, the filters and the bus fingers.
  #for (I, 0, 7)
    TraceV(120 + I * 42, 224, 246 + mod(I, 4) * 5, 1.8)
    TraceH(120 + I * 42, 330, 246 + mod(I, 4) * 5, 1.8)
  #end
  #for (I, 0, 9)
    TraceH(16, 60 + I * 6, 262 + I * 12, 1.6)
    TraceV(60 + I * 6, 262 + I * 12, 300 + I * 4, 1.6)
  #end
  #for (I, 0, 7)
    TraceV(66 + I * 18 + (I > 3 ? 10 : 0), 330, 362, 1.6)
  #end
  TraceH(66, 206, 330, 1.6)
  TraceH(330, 440, 262, 2.5)
  TraceV(440, 262, 330, 2.5)
  TraceH(250, 440, 330, 2.5)
  texture { TraceTex }
}

// The isolation gap: a channel with no copper and no mask, only the laminate, from the left
// edge under the optocouplers to x = 462, then down to the bottom edge beside the terminal.
#declare Gap = union {
  Block(0, 199, 470, 211, -0.05, 0.3)
  Block(458, 199, 470, 426, -0.05, 0.3)
}
// The two halves' copper pours end at the gap.
object { Gap texture { pigment { color rgb <0.30, 0.33, 0.16> } finish { ambient 0.02 diffuse 0.7 specular 0.15 } } }
// A dashed silkscreen line along each side of the gap.
union {
  #for (X, 4, 452, 12) Block(X, 195, X + 7, 196.4, 0.15, 0.08) Block(X, 213.6, X + 7, 215, 0.15, 0.08) #end
  #for (Y, 219, 420, 12) Block(454, Y, 455.4, Y + 7, 0.15, 0.08) Block(472.6, Y, 474, Y + 7, 0.15, 0.08) #end
  texture { Silk }
}

// Silkscreen text, laid flat on the mask: Size is the cap height in pixels.
#macro Label(Text, X, Y, Size, Angle)
  text { ttf FontFile Text 0.05, 0
    scale <Size * 1.37, Size * 1.37, 1>
    rotate z * Angle
    translate PZ(X, Y, 0.2)
    texture { Silk }
  }
#end

// ---- the mounting bracket and the 37-pin D-sub on it -----------------------------------
// The bracket: a zinc-plated strip along the top edge, the connector's shell through it.
difference {
  union {
    object { Block(0, 0, 600, 10, 0.15, 16) }
    object { Block(0, 10, 600, 14, 0.15, 1.2) }
  }
  // The bracket's ventilation slots and the slot for the case screw.
  #for (X, 16, 50, 12) box { PZ(X, 2, -1), PZ(X + 6, 8, 20) } #end
  #for (X, 546, 584, 12) box { PZ(X, 2, -1), PZ(X + 6, 8, 20) } #end
  texture { Zinc }
}
// The connector's flange, with its two jack screws.
#declare Flange = union {
  Block(70, 6, 532, 156, 0.2, 9)
  #for (Cx, 0, 1)
    cylinder { PZ(92 + Cx * 418, 82, 9), PZ(92 + Cx * 418, 82, 24), 11 }
  #end
}
object { Flange texture { Nickel } }
#for (Cx, 0, 1)
  // Hexagonal jack screw heads with their threaded holes.
  difference {
    prism { linear_sweep linear_spline 0, 1, 7,
      <10, 0>, <5, 8.66>, <-5, 8.66>, <-10, 0>, <-5, -8.66>, <5, -8.66>, <10, 0>
      rotate x * -90 scale <1, 1, 8> translate PZ(92 + Cx * 418, 82, 24) }
    cylinder { PZ(92 + Cx * 418, 82, 20), PZ(92 + Cx * 418, 82, 34), 4.2 }
    texture { Nickel }
  }
#end
// The D-shaped shell: a raised trapezoid with rounded corners, open at the front.
#declare DShape = prism { linear_sweep linear_spline 0, 1, 5,
  <112, 30>, <490, 30>, <466, 134>, <136, 134>, <112, 30> }
#declare InnerD = prism { linear_sweep linear_spline 0, 1, 5,
  <120, 36>, <482, 36>, <460, 128>, <142, 128>, <120, 36> }
// Image coordinates and heights for a D outline: from height Z0 to Z1.
#macro DSolid(Shape, Z0, Z1) object { Shape rotate x * -90 scale <1, -1, Z1 - Z0> translate <0, 426, -Z0> } #end
difference {
  DSolid(DShape, 9, 31)
  DSolid(InnerD, 26, 32)
  texture { Nickel }
}
// The insert inside the shell, with the 37 sockets of a female connector.
difference {
  DSolid(InnerD, 9, 28)
  #for (I, 0, 18) cylinder { PZ(142 + I * 17.6, 62, 26), PZ(142 + I * 17.6, 62, 40), 3.6 } #end
  #for (I, 0, 17) cylinder { PZ(151 + I * 17.6, 102, 26), PZ(151 + I * 17.6, 102, 40), 3.6 } #end
  texture { BlackPlastic }
}
// Gold contacts deep in the sockets.
union {
  #for (I, 0, 18) cylinder { PZ(142 + I * 17.6, 62, 27), PZ(142 + I * 17.6, 62, 28), 2.4 } #end
  #for (I, 0, 17) cylinder { PZ(151 + I * 17.6, 102, 27), PZ(151 + I * 17.6, 102, 28), 2.4 } #end
  texture { Gold }
}
Label("P1", 540, 150, 10, 0)

// ---- the bus edge connector, along the left edge ---------------------------------------
union {
  #for (I, 0, 15) Block(0.5, 226 + I * 10.5, 13, 233 + I * 10.5, 0.1, 0.25) #end
  texture { Gold }
}
Label("BUS", 26, 330, 8, 90)

// ---- isolation: optocouplers straddling the gap, and the isolated supply ---------------
#macro Dip(Cx, Cy, Pins, W, L, Body)
  // A DIP body across the board's y axis, its pins along its long sides.
  union {
    object { Block(Cx - L / 2, Cy - W / 2, Cx + L / 2, Cy + W / 2, 0.2, 7) texture { Body } }
    #for (K, 0, Pins / 2 - 1)
      Block(Cx - L / 2 + 4 + K * (L - 8) / max(1, Pins / 2 - 1) - 1.6, Cy - W / 2 - 5,
            Cx - L / 2 + 4 + K * (L - 8) / max(1, Pins / 2 - 1) + 1.6, Cy - W / 2, 0.2, 1.5)
      Block(Cx - L / 2 + 4 + K * (L - 8) / max(1, Pins / 2 - 1) - 1.6, Cy + W / 2,
            Cx - L / 2 + 4 + K * (L - 8) / max(1, Pins / 2 - 1) + 1.6, Cy + W / 2 + 5, 0.2, 1.5)
    #end
    texture { Tin }
  }
  // The pin-1 dot.
  cylinder { PZ(Cx - L / 2 + 3.5, Cy + W / 2 - 3.5, 7.2), PZ(Cx - L / 2 + 3.5, Cy + W / 2 - 3.5, 7.25), 1.4
    texture { pigment { color rgb 0.35 } } }
#end
#for (I, 0, 7)
  Dip(120 + I * 42, 205, 4, 22, 17, OptoWhite)
  Label(concat("U", str(I + 1, 0, 0)), 112 + I * 42, 193, 7, 0)
#end
// The isolated DC-DC converter: a larger black module across the gap's vertical run.
object { Block(438, 290, 492, 330, 0.2, 12) texture { EpoxyBlack } }
#for (K, 0, 2)
  object { Block(432, 296 + K * 12, 438, 299 + K * 12, 0.2, 2) texture { Tin } }
  object { Block(492, 296 + K * 12, 498, 299 + K * 12, 0.2, 2) texture { Tin } }
#end
text { ttf FontFile "DC/DC" 0.05, 0 scale <9, 9, 1> translate PZ(444, 314, 12.3) texture { Silk } }
text { ttf FontFile "1kV" 0.05, 0 scale <7, 7, 1> translate PZ(452, 325, 12.3) texture { Silk } }
// The isolation mark: a triangle with a lightning stroke, and the words.
union {
  difference {
    prism { linear_spline 0, 0.08, 4, <0, 0>, <16, 0>, <8, 14>, <0, 0> }
    prism { linear_spline -0.1, 0.2, 4, <2.6, 1.5>, <13.4, 1.5>, <8, 11>, <2.6, 1.5> }
    rotate x * -90 translate PZ(8, 190, 0.25)
  }
  prism { linear_spline 0, 0.08, 6, <8.6, 10>, <6.6, 5.6>, <8.6, 5.6>, <7.2, 2.2>, <10, 6.8>, <8.6, 10>
    rotate x * -90 translate PZ(8, 190, 0.25) }
  texture { Silk }
}
Label("ISOLATED", 28, 181, 7, 0)
Label("1000 V", 28, 191, 7, 0)

// ---- the rest of the parts ---------------------------------------------------------------
// Bus-side logic: a wide SOIC driver and the bus interface.
#macro Soic(Cx, Cy, Pins, L)
  union {
    object { Block(Cx - L / 2, Cy - 9, Cx + L / 2, Cy + 9, 0.2, 3.5) texture { EpoxyBlack } }
    #for (K, 0, Pins / 2 - 1)
      Block(Cx - L / 2 + 3 + K * 6.35 - 1.2, Cy - 14, Cx - L / 2 + 3 + K * 6.35 + 1.2, Cy - 9, 0.2, 1.2)
      Block(Cx - L / 2 + 3 + K * 6.35 - 1.2, Cy + 9, Cx - L / 2 + 3 + K * 6.35 + 1.2, Cy + 14, 0.2, 1.2)
    #end
    texture { Tin }
  }
#end
Soic(150, 285, 20, 64)
Label("U9", 112, 264, 7, 0)
Soic(290, 285, 16, 52)
Label("U10", 258, 264, 7, 0)
// Laser-etched part numbers: dark grey, barely lighter than the epoxy.
#declare Etch = texture { pigment { color rgb 0.17 } finish { ambient 0.02 diffuse 0.7 specular 0.1 } }
text { ttf FontFile "74HC541" 0.05, 0 scale <7.5, 7.5, 1> translate PZ(126, 288, 3.75) texture { Etch } }
text { ttf FontFile "74HC244" 0.05, 0 scale <7, 7, 1> translate PZ(271, 288, 3.75) texture { Etch } }
// Part outlines in the silkscreen, as every assembled board has them.
#macro Outline(X0, Y0, X1, Y1)
  union {
    Block(X0, Y0, X1, Y0 + 1, 0.15, 0.08) Block(X0, Y1 - 1, X1, Y1, 0.15, 0.08)
    Block(X0, Y0, X0 + 1, Y1, 0.15, 0.08) Block(X1 - 1, Y0, X1, Y1, 0.15, 0.08)
    texture { Silk }
  }
#end
Outline(114, 268, 186, 302)
Outline(260, 268, 320, 302)
Outline(428, 286, 502, 334)
// Surface-mount resistors and capacitors along the signal paths.
#macro Chip(Cx, Cy, Vertical, Body)
  #if (Vertical)
    object { Block(Cx - 2.5, Cy - 5, Cx + 2.5, Cy + 5, 0.2, 1.6) texture { Body } }
    object { Block(Cx - 2.6, Cy - 5.5, Cx + 2.6, Cy - 3.5, 0.2, 1.7) texture { Tin } }
    object { Block(Cx - 2.6, Cy + 3.5, Cx + 2.6, Cy + 5.5, 0.2, 1.7) texture { Tin } }
  #else
    object { Block(Cx - 5, Cy - 2.5, Cx + 5, Cy + 2.5, 0.2, 1.6) texture { Body } }
    object { Block(Cx - 5.5, Cy - 2.6, Cx - 3.5, Cy + 2.6, 0.2, 1.7) texture { Tin } }
    object { Block(Cx + 3.5, Cy - 2.6, Cx + 5.5, Cy + 2.6, 0.2, 1.7) texture { Tin } }
  #end
#end
#declare ResBody = texture { pigment { color rgb 0.05 } finish { ambient 0.01 diffuse 0.6 specular 0.2 } }
#declare CapBody = texture { pigment { color rgb <0.55, 0.42, 0.28> } finish { ambient 0.02 diffuse 0.7 specular 0.3 } }
#for (I, 0, 7)
  Chip(108 + I * 42, 178, true, ResBody)
  Chip(132 + I * 42, 226, true, ResBody)
  Chip(66 + I * 18 + (I > 3 ? 10 : 0), 340, true, CapBody)
#end
#for (I, 0, 5) Chip(350 + I * 16, 250, false, CapBody) #end
Chip(510, 250, false, ResBody)
Chip(530, 270, true, CapBody)
// Electrolytic capacitors on the field supply: aluminium cans with a scored top.
#macro Can(Cx, Cy, R)
  union {
    cylinder { PZ(Cx, Cy, 0.2), PZ(Cx, Cy, 18), R texture { Tin } }
    difference {
      cylinder { PZ(Cx, Cy, 17.9), PZ(Cx, Cy, 18.4), R * 0.92 }
      box { PZ(Cx - R, Cy - 0.6, 18.2), PZ(Cx + R, Cy + 0.6, 18.5) }
      box { PZ(Cx - 0.6, Cy - R, 18.2), PZ(Cx + 0.6, Cy + R, 18.5) }
      texture { Tin }
    }
    // The sleeve's polarity stripe, seen as an arc round the top.
    intersection {
      cylinder { PZ(Cx, Cy, 0.2), PZ(Cx, Cy, 17.8), R + 0.1 }
      box { PZ(Cx + R * 0.45, Cy - R, 0), PZ(Cx + R + 1, Cy + R, 18) }
      texture { pigment { color rgb <0.1, 0.12, 0.45> } finish { specular 0.4 roughness 0.02 } }
    }
  }
#end
Can(515, 300, 13)
Can(520, 200, 11)
Label("C1", 500, 325, 7, 0)
Label("C2", 538, 184, 7, 0)
// Vias: tinned rings where the traces change sides.
union {
  #for (I, 0, 7)
    torus { 1.6, 0.8 rotate x * 90 translate PZ(120 + I * 42, 246 + mod(I, 4) * 5, 0.15) }
    torus { 1.6, 0.8 rotate x * 90 translate PZ(96 + I * 42, 168, 0.15) }
  #end
  #for (I, 0, 9) torus { 1.6, 0.8 rotate x * 90 translate PZ(60 + I * 6, 300 + I * 4, 0.15) } #end
  torus { 2, 1 rotate x * 90 translate PZ(580, 350, 0.15) }
  torus { 2, 1 rotate x * 90 translate PZ(440, 262, 0.15) }
  texture { Tin }
}
// Mounting holes, plated.
#for (H, 0, 1)
  difference {
    cylinder { PZ(14 + H * 571, 412, 0), PZ(14 + H * 571, 412, 0.3), 9 }
    cylinder { PZ(14 + H * 571, 412, -1), PZ(14 + H * 571, 412, 1), 5 }
    texture { Tin }
  }
  cylinder { PZ(14 + H * 571, 412, -0.01), PZ(14 + H * 571, 412, 0.01), 5 texture { pigment { color rgb 0.02 } } }
#end

// ---- the filter jumpers: two blocks of four two-pin headers, no shunts fitted ----------
#macro Header(X, Y)
  // A black base with two gold square posts, one above the other.
  union {
    object { Block(X - 5.5, Y - 12, X + 5.5, Y + 12, 0.2, 6) texture { BlackPlastic } }
    object { Block(X - 1.6, Y - 7.6, X + 1.6, Y - 4.4, 6, 16) texture { Gold } }
    object { Block(X - 1.6, Y + 4.4, X + 1.6, Y + 7.6, 6, 16) texture { Gold } }
  }
#end
#macro FilterBlock(X0, Name)
  // "FLT" at either side of the four headers, the block outlined, its designator above.
  #for (K, 0, 3) Header(X0 + 27 + K * 12, 380) #end
  Label("FLT", X0 + 3, 384, 6.5, 0)
  Label("FLT", X0 + 70, 384, 6.5, 0)
  union {
    Block(X0, 364, X0 + 90, 365.3, 0.15, 0.08)
    Block(X0, 394.7, X0 + 90, 396, 0.15, 0.08)
    Block(X0, 364, X0 + 1.3, 396, 0.15, 0.08)
    Block(X0 + 88.7, 364, X0 + 90, 396, 0.15, 0.08)
    texture { Silk }
  }
  Label(Name, X0 + 39, 361, 7, 0)
#end
FilterBlock(42, "J1")
FilterBlock(141, "J2")
Label("INPUT FILTERS", 92, 408.5, 6.5, 0)

// ---- the FET supply's screw terminal: three positions, blue, with its labels -----------
union {
  object { Block(548, 362, 594, 424, 0.2, 20) texture { TerminalBlue } }
  // The wire entries facing the board's right edge, and the screws on top.
  #for (K, 0, 2)
    object { Block(590, 370 + K * 18, 595, 384 + K * 18, 3, 10) texture { pigment { color rgb 0.03 } } }
    difference {
      cylinder { PZ(571, 377 + K * 18, 19), PZ(571, 377 + K * 18, 21.5), 6.5 }
      box { PZ(564, 376 + K * 18, 20.5), PZ(578, 378 + K * 18, 22) }
      texture { Tin }
    }
  #end
}
Label("VBB0", 509, 381, 7, 0)
Label("VBB1", 509, 399, 7, 0)
Label("RTN", 514, 417, 7, 0)
Label("P2", 552, 356, 7, 0)

// ---- the card's name ----------------------------------------------------------------
Label("NORVANE", 300, 370, 12, 0)
Label("TARVEL-8A", 300, 392, 16, 0)
Label("ISOLATED DIGITAL I/O  REV B", 300, 406, 6.5, 0)
