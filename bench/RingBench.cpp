// Rendering the three looks of the Settings highlights, beside the floor: a plain loop that
// blends the same pixels with one constant weight. Later paints are one block copy each.
#include <benchmark/benchmark.h>

#include <cmath>

#include "setupctrls/BoardHighlight.h"
#include "toolkit/Bitmap.h"
#include "toolkit/Canvas.h"

namespace {

const int Sizes[][2] = {{193, 57}, {473, 161}, {61, 71}};

std::unique_ptr<tk::TBitmap> Photo(int W, int H) {
  auto B = std::make_unique<tk::TBitmap>(W, H);
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) B->SetPixel(X, Y, tk::RGB(X & 0xFF, Y & 0xFF, (X ^ Y) & 0xFF));
  return B;
}

// The three looks: three copies of the photograph, each with its ring.
void RenderLooks(benchmark::State& State) {
  std::vector<std::unique_ptr<tk::TBitmap>> Photos;
  for (auto& S : Sizes) Photos.push_back(Photo(S[0], S[1]));
  tk::TBitmap Look;
  for (auto _ : State) {
    for (auto& P : Photos) {
      for (auto [Strength, Core] : {std::pair{0.5f, false}, std::pair{1.0f, true}, std::pair{0.75f, false}}) {
        Look.Assign(*P);
        setup::TBoardHighlight::PaintRing(Look, Strength, tk::clYellow, Core);
        benchmark::DoNotOptimize(Look.Bits());
      }
    }
  }
}
BENCHMARK(RenderLooks);

// The least any ring costs: the same copies, every pixel blended with one weight.
void ConstantBlendFloor(benchmark::State& State) {
  std::vector<std::unique_ptr<tk::TBitmap>> Photos;
  for (auto& S : Sizes) Photos.push_back(Photo(S[0], S[1]));
  tk::TBitmap Look;
  for (auto _ : State) {
    for (auto& P : Photos) {
      for (float Alpha : {0.08f, 0.16f, 0.12f}) {
        Look.Assign(*P);
        for (int Y = 0; Y < Look.Height(); ++Y) {
          tk::TPixel* Row = Look.ScanLine(Y);
          for (int X = 0; X < Look.Width(); ++X) {
            tk::TPixel Px = Row[X];
            auto Mix = [&](int Shift, float Ring) {
              return static_cast<tk::TPixel>(std::nearbyint(((Px >> Shift) & 0xFF) * (1 - Alpha) + Ring * Alpha)) << Shift;
            };
            Row[X] = (Px & 0xFF000000u) | Mix(16, 255) | Mix(8, 255) | Mix(0, 0);
          }
        }
        benchmark::DoNotOptimize(Look.Bits());
      }
    }
  }
}
BENCHMARK(ConstantBlendFloor);

// A later paint: one look copied to the board's surface.
void PaintIsOneBlockCopy(benchmark::State& State) {
  auto Look = Photo(473, 161);
  tk::TBitmap Surface(600, 426);
  tk::TCanvas Canvas(&Surface);
  Canvas.SetOrigin(tk::TPoint{64, 0});
  for (auto _ : State) {
    Canvas.CopyRect(tk::TRect{0, 0, 473, 161}, *Look, tk::TRect{0, 0, 473, 161});
    benchmark::DoNotOptimize(Surface.Bits());
  }
}
BENCHMARK(PaintIsOneBlockCopy);

}  // namespace
