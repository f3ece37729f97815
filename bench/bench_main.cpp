// Measures the tool's whole cycle on a firmware file (load, fifteen reads and decodes, one
// bitmap import and frame write, the one-step save) against the least the machine must do
// for the same result (read the file's bytes, write them to a new file, flush it, rename it
// over the old one), and the import of one bitmap. Prints both and, last, their ratio. Then
// the conversion of a shaded picture on a transparent field read as a photograph, refined as
// the eye sees it, against the same conversion diffused alone: the difference is what the
// refinement costs. Then each effect of the core's table making a whole quit animation
// (eight frames) from words or a picture, and the GIF of an animation four times larger.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bitmap/bitmap_import.h"
#include "files/bitmap_file.h"
#include "files/firmware_file.h"
#include "firmware/frame_slots.h"
#include "picture/frame_effects.h"
#include "picture/picture_convert.h"
#include "sheet/animation_gif.h"

namespace {

struct Files {
  std::filesystem::path dir;
  std::string firmware, bitmap;
  Files() {
    char name[] = "/tmp/quorvane-bench-XXXXXX";
    dir = mkdtemp(name);
    firmware = (dir / "resource.bin").string();
    bitmap = (dir / "picture.bmp").string();
    std::vector<uint8_t> bytes(FIRMWARE_SIZE);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    std::copy(FIRMWARE_SIGNATURE.begin(), FIRMWARE_SIGNATURE.end(), bytes.begin());
    for (const FrameSlot& s : FRAME_SLOTS)
      if (s.markerOffset) bytes[s.markerOffset] = bytes[s.markerOffset + 1] = MARKER_BYTE;
    std::ofstream(firmware, std::ios::binary)
        .write(reinterpret_cast<char*>(bytes.data()), bytes.size());

    std::vector<uint8_t> bmp(54 + PREVIEW_BYTES, 0);
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[18] = 64, bmp[22] = 48;
    bmp[26] = 1, bmp[28] = 24;
    for (size_t i = 54; i < bmp.size(); ++i) bmp[i] = static_cast<uint8_t>(i * 7);
    std::ofstream(bitmap, std::ios::binary).write(reinterpret_cast<char*>(bmp.data()), bmp.size());
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void ToolCycle(benchmark::State& state) {
  Files& f = TheFiles();
  for (auto _ : state) {
    auto image = LoadFirmware(f.firmware);
    if (!image) state.SkipWithError("load failed");
    for (const FrameSlot& slot : FRAME_SLOTS)
      benchmark::DoNotOptimize(DecodeFrame(ReadFrame(*image, slot)));
    auto frame = ImportBitmap(f.bitmap);
    if (!frame) state.SkipWithError("import failed");
    if (!WriteFrame(*image, FRAME_SLOTS[2], *frame)) state.SkipWithError("write failed");
    if (!SaveFirmware(*image)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FIRMWARE_SIZE));
}

// The floor: plain POSIX calls, no checks beyond their results.
void MachineFloor(benchmark::State& state) {
  Files& f = TheFiles();
  std::vector<uint8_t> buffer(FIRMWARE_SIZE);
  const std::string temp = f.firmware + ".floor";
  for (auto _ : state) {
    int in = ::open(f.firmware.c_str(), O_RDONLY);
    if (in < 0 || ::read(in, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
      state.SkipWithError("read failed");
    ::close(in);
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 ||
        ::write(out, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()) ||
        ::fsync(out) != 0)
      state.SkipWithError("write failed");
    ::close(out);
    if (::rename(temp.c_str(), f.firmware.c_str()) != 0) state.SkipWithError("rename failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FIRMWARE_SIZE));
}

void Import(benchmark::State& state) {
  Files& f = TheFiles();
  for (auto _ : state) benchmark::DoNotOptimize(ImportBitmap(f.bitmap));
}

// A photograph of 256 x 192 pixels, made up: light falling across curved surfaces, with the
// fine texture and noise of a real scene.
const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> rgba = [] {
    std::vector<uint8_t> out(256 * 192 * 4);
    uint32_t noise = 12345;
    for (int y = 0; y < 192; ++y)
      for (int x = 0; x < 256; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const double shade = 0.5 + 0.3 * std::sin(x / 23.0) * std::cos(y / 17.0) +
                             0.15 * std::sin((x + 2 * y) / 5.0) + (noise >> 24) / 2550.0;
        const int v = std::clamp(static_cast<int>(shade * 255), 0, 255);
        uint8_t* p = &out[(static_cast<size_t>(y) * 256 + x) * 4];
        p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v * 9 / 10);
        // On a transparent field, so that read as a photograph it keeps its own tones and
        // is refined (a photograph without one is toned and diffused alone).
        const bool field = x < 16 || x >= 240 || y < 12 || y >= 180;
        p[2] = static_cast<uint8_t>(v * 3 / 4), p[3] = field ? 0 : 255;
      }
    return out;
  }();
  return rgba;
}

void Photograph(benchmark::State& state, PictureDither dither) {
  ConvertOptions options;
  options.dither = dither;
  options.reading = ReadAs::PHOTO;
  for (auto _ : state) {
    ConvertChoice choice;
    auto frame = ConvertPicture(Photo(), 256, 192, options, &choice);
    if (!frame || (dither == PictureDither::AUTO && choice.kind != ConvertChoice::PHOTO))
      state.SkipWithError("not converted as a photograph");
    benchmark::DoNotOptimize(frame);
  }
}
void PhotoRefined(benchmark::State& state) { Photograph(state, PictureDither::AUTO); }
void PhotoDiffused(benchmark::State& state) { Photograph(state, PictureDither::FLOYD_STEINBERG); }

// An effect making the whole quit animation: words for the effects that take them, else a
// picture with much lit (the zoom and the dissolves visit every pixel whatever it holds).
void Effect(benchmark::State& state, EffectKind kind) {
  EffectSource source;
  source.words = "Bye Jane";
  for (int y = 8; y < 40; ++y)
    for (int x = 8; x < 56; ++x) SetFramePixel(source.picture, x, y, (x * 7 + y * 3) % 5 != 0);
  source.first = source.last = source.picture;
  const EffectRequest request{
      .kind = kind, .span = kind == EffectKind::CARRY ? EffectSpan::OUT : EffectSpan::THROUGH};
  for (auto _ : state) {
    auto frames = MakeEffect(request, source, {}, FrameGroup::QUIT);
    if (!frames) state.SkipWithError(frames.reason().c_str());
    benchmark::DoNotOptimize(frames);
  }
}

void PreviewGif(benchmark::State& state) {
  std::vector<PackedFrame> frames;
  for (int k = 0; k < 8; ++k) {
    PackedFrame f{};
    for (int y = 0; y < FRAME_HEIGHT; ++y)
      for (int x = 0; x < FRAME_WIDTH; ++x) SetFramePixel(f, x, y, (x + y * 3 + k) % 7 < 3);
    frames.push_back(f);
  }
  for (auto _ : state) benchmark::DoNotOptimize(AnimationGif(frames, 4));
}

// Keeps each benchmark's mean time per iteration, besides the usual report.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
        seconds[r.run_name.function_name] =
            r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(ToolCycle)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MachineFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Import)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhotoRefined)->Unit(benchmark::kMillisecond);
BENCHMARK(PhotoDiffused)->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewGif)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  for (const EffectInfo& e : Effects())
    benchmark::RegisterBenchmark((std::string("Effect/") + e.name).c_str(), Effect, e.kind)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  const double tool = recorder.seconds["ToolCycle"], floor = recorder.seconds["MachineFloor"];
  std::printf("tool cycle %.3f ms, machine floor %.3f ms, bitmap import %.1f us\n", tool * 1e3,
              floor * 1e3, recorder.seconds["Import"] * 1e6);
  if (floor > 0) std::printf("ratio=%.2f\n", tool / floor);
  const double refined = recorder.seconds["PhotoRefined"],
               diffused = recorder.seconds["PhotoDiffused"];
  std::printf("photo conversion %.2f ms refined, %.2f ms diffused alone: refinement %.2f ms\n",
              refined * 1e3, diffused * 1e3, (refined - diffused) * 1e3);
  for (const EffectInfo& e : Effects())
    std::printf("effect %s: %.3f ms for the whole quit animation (goal: under 50 ms)\n", e.name,
                recorder.seconds[std::string("Effect/") + e.name] * 1e3);
  std::printf("an animation's GIF at scale 4: %.3f ms\n", recorder.seconds["PreviewGif"] * 1e3);
  benchmark::Shutdown();
  return 0;
}
