#pragma once

// The editor's artwork (Resources/temp1.png ... temp14.png), compiled in at build
// time by cmake/EmbedImages.cmake. tempN_2x is the same image at twice the size
// (Resources/tempN@2x.png), drawn on HiDPI screens.
namespace VelmoImages
{
extern const unsigned char temp1[];   extern const int temp1Size;   // AUTO RELEASE lit, 98 x 39
extern const unsigned char temp2[];   extern const int temp2Size;   // input/output LED strip, 18 x 178
extern const unsigned char temp3[];   extern const int temp3Size;   // gain-reduction LED strip, 18 x 178
extern const unsigned char temp4[];   extern const int temp4Size;   // panel, power off, 960 x 512
extern const unsigned char temp5[];   extern const int temp5Size;   // panel, power on, 960 x 512
extern const unsigned char temp6[];   extern const int temp6Size;   // knob pointer unlit, 66 x 66
extern const unsigned char temp7[];   extern const int temp7Size;   // knob pointer lit, 66 x 66
extern const unsigned char temp8[];   extern const int temp8Size;   // knob cap frames, 62 x 186
extern const unsigned char temp9[];   extern const int temp9Size;   // LIMIT lit, 98 x 39
extern const unsigned char temp10[];  extern const int temp10Size;  // product logo, 308 x 42
extern const unsigned char temp11[];  extern const int temp11Size;  // M/S lit, 98 x 39
extern const unsigned char temp12[];  extern const int temp12Size;  // display glyphs, 12 x 264
extern const unsigned char temp13[];  extern const int temp13Size;  // RESET pressed, 56 x 17
extern const unsigned char temp14[];  extern const int temp14Size;  // SIDECHAIN lit, 98 x 39

// The 2x set, in the same order.
extern const unsigned char temp1_2x[];   extern const int temp1_2xSize;
extern const unsigned char temp2_2x[];   extern const int temp2_2xSize;
extern const unsigned char temp3_2x[];   extern const int temp3_2xSize;
extern const unsigned char temp4_2x[];   extern const int temp4_2xSize;
extern const unsigned char temp5_2x[];   extern const int temp5_2xSize;
extern const unsigned char temp6_2x[];   extern const int temp6_2xSize;
extern const unsigned char temp7_2x[];   extern const int temp7_2xSize;
extern const unsigned char temp8_2x[];   extern const int temp8_2xSize;
extern const unsigned char temp9_2x[];   extern const int temp9_2xSize;
extern const unsigned char temp10_2x[];  extern const int temp10_2xSize;
extern const unsigned char temp11_2x[];  extern const int temp11_2xSize;
extern const unsigned char temp12_2x[];  extern const int temp12_2xSize;
extern const unsigned char temp13_2x[];  extern const int temp13_2xSize;
extern const unsigned char temp14_2x[];  extern const int temp14_2xSize;
} // namespace VelmoImages
