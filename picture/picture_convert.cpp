// The conversion of pixels to a frame: the fit, the resampling, the light of each pixel with
// the tone controls, then the dithering asked for or the automatic choice's.
//
// Brightness is luminance: the Rec. 709 weights on linear-light red, green and blue, with
// the pixel composited over black by its alpha. A dithering asked for by name spreads its
// error in linear light, so that the share of lit pixels in a flat area is that area's light;
// spread in sRGB values, mid greys would come out too bright. The automatic choice diffuses a
// photograph in a tone space between the two (picture_tone), and thresholds two-tone art.
#include "picture/picture_convert.h"

#include <algorithm>
#include <vector>

#include "picture/picture_dither.h"
#include "picture/picture_refine.h"
#include "picture/picture_request.h"
#include "picture/picture_resample.h"
#include "picture/picture_tone.h"

using picture::Rect;

namespace {

constexpr int W = FRAME_WIDTH, H = FRAME_HEIGHT;

// The steps from line art's threshold to its faintest strokes' (ConvertChoice::faint).
constexpr int FAINT_STEPS = 16;

// Art lit whole on its transparent field, or light art on a dark ground: the pixels at the
// rim of a solid part (covered SOLID or more, with all its eight neighbours) are lit only
// when covered RIM or more. A lit shape on the unlit field looks larger than it is, its light
// spreading into the dark around it; a stroke too thin to have a solid core keeps every
// pixel. Measured by bench/picture-quality, higher rims thin a shape's edges further still
// (icons' edges 0.794 at 0.8 against 0.755 at 0.6) but begin to break the thick lines of line
// art (its lines lit 80 % against 82 %).
constexpr float SOLID = 0.9f, RIM = 0.6f;

// A photograph's tones within a 32nd of black or white come out as they are: its shadows
// and highlights clean of the scattered dots the mid tones' errors would leave in them.
constexpr float PHOTO_CLEAN = 1.0f / 32;

Result<PackedFrame> ConvertKept(std::span<const uint8_t> kept, const ShrinkPlan& plan,
                                const ConvertOptions& options, ConvertChoice* choice) {
  using namespace picture;
  // The ranges are the request table's, as a request's words are checked against them.
  if (auto inRange = InOptionRanges(options); !inRange) return inRange.refusal();
  const Placement& place = options.place;
  const int width = plan.width, height = plan.height;

  // Fit: where the picture goes in the frame, and which part of it, as fractions of the
  // whole picture's sides; then of the kept part's.
  Fitting fitting = FitPicture(width, height, options.fit, place);
  FitToKept(plan, fitting);
  const Rect dest = fitting.dest;
  std::vector<uint8_t> fitted(static_cast<size_t>(W) * H * 4, 0);  // transparent: unlit
  // A picture of the frame's own size is taken as it is, moved whole pixels if asked: every
  // fit leaves it so, and any filter would blur it.
  if (width == W && height == H && place.zoom == 100) {
    // (Nothing averaged at this size: the kept pixels are the picture's own.)
    const int keptWidth = plan.KeptWidth();
    for (int y = dest.y; y < dest.y + dest.h; ++y) {
      const size_t from =
          static_cast<size_t>(y - place.y - plan.y0) * static_cast<size_t>(keptWidth) +
          static_cast<size_t>(dest.x - place.x - plan.x0);
      std::copy_n(&kept[from * 4], static_cast<size_t>(dest.w) * 4,
                  &fitted[(static_cast<size_t>(y) * W + static_cast<size_t>(dest.x)) * 4]);
    }
  } else if (dest.w > 0 && dest.h > 0 &&
             !picture::Resample(kept, plan.KeptWidth(), plan.KeptHeight(), fitting, fitted)) {
    return Refuse("the picture cannot be resampled (not enough memory)");
  }

  // Light of each pixel, in linear light, toned as asked, composited over black.
  const bool toned = options.contrast != 0 || options.brightness != 0 || options.gamma != 100;
  std::vector<float> light(static_cast<size_t>(W) * H), alpha(light.size());
  for (size_t i = 0; i < light.size(); ++i) {
    const uint8_t* p = &fitted[i * 4];
    light[i] = 0.2126f * LINEAR[p[0]] + 0.7152f * LINEAR[p[1]] + 0.0722f * LINEAR[p[2]];
  }
  // The automatic choice keeps colours of like lightness apart where they meet.
  const bool coloured =
      options.dither == PictureDither::AUTO && KeepColourContrast(fitted, light, dest);
  for (size_t i = 0; i < light.size(); ++i) {
    const uint8_t* p = &fitted[i * 4];
    float y = light[i];
    if (toned) y = Toned(y, options.contrast, options.brightness, options.gamma);
    if (options.invert) y = 1 - y;
    alpha[i] = p[3] / 255.0f;
    light[i] = y * alpha[i];
  }

  PackedFrame frame{};
  ConvertChoice chosen;
  // Placed wholly out of the frame, nothing of the picture is read: no choice is made of it.
  chosen.outside = dest.w <= 0 || dest.h <= 0;
  if (options.levels) chosen.stretched = StretchLevels(light, dest);
  PictureDither dither = options.dither;
  if (dither == PictureDither::AUTO && !chosen.outside) {
    const bool stretched = chosen.stretched;
    chosen = Classify(light, alpha, dest, !options.invert && !options.keepTones, options.animation,
                      options.reading, coloured);
    chosen.stretched = stretched;
    chosen.coloured = coloured;
    const float split = THRESHOLD_LIGHT[chosen.threshold];
    switch (chosen.kind) {
      case ConvertChoice::TWO_TONE:  // lit above the threshold between the two tones
        Threshold(frame, light, split);
        // Light art on a dark ground is lit as it would be on a transparent field: the rims
        // of its solid parts by their share of art.
        if (chosen.ground >= 0 && chosen.ink > chosen.ground) {
          std::vector<float> share(light.size());
          for (size_t i = 0; i < light.size(); ++i)
            share[i] =
                std::clamp((light[i] - chosen.ground) / (chosen.ink - chosen.ground), 0.0f, 1.0f);
          TrimRims(frame, share, SOLID, RIM);
        }
        break;
      case ConvertChoice::LINES:  // a drawing on light paper: the lines lit, not the paper
        ThresholdBelow(frame, light, split, dest, fitted);
        // Lines too thin, or a drawing too small, to show: its faint strokes lit as well, the
        // threshold moved toward the paper no further than it must: first only beside a
        // line's pixel in its row, then, if that is not enough, wherever they are. A lit line
        // on the dark frame looks wider than the dark one on paper it stands for; measured by
        // bench/picture-quality, the dancer among drawings on white, 49 pixels at its threshold lit
        // to 62, keeps edges 0.74 so against 0.67 lit by their light alone (0.66 widening each
        // stroke across its course, whichever way it runs).
        if (chosen.faint > split && LookOf(frame) == FrameLook::NEARLY_DARK) {
          const PackedFrame lines = frame;
          for (const bool inRows : {true, false}) {
            frame = lines;
            for (int step = 1; step <= FAINT_STEPS && LookOf(frame) == FrameLook::NEARLY_DARK;
                 ++step) {
              ThresholdBelow(
                  frame, light,
                  split + (chosen.faint - split) * static_cast<float>(step) / FAINT_STEPS, dest,
                  fitted);
              if (inRows) WidenInRows(frame, lines);
            }
            if (LookOf(frame) != FrameLook::NEARLY_DARK) break;
          }
          chosen.faintLit = frame != lines;
        }
        break;
      case ConvertChoice::ART:
        ThresholdArt(frame, light, alpha, chosen.opaque, chosen.split, split, chosen.darkArt);
        if (!chosen.split) TrimRims(frame, alpha, SOLID, RIM);
        // Art of one mid tone: lit in the pattern of its shade, a step denser at a time while
        // it would leave the frame nearly dark, lit whole at the last.
        if (chosen.shade >= 0) {
          const PackedFrame whole = frame;
          for (int step = 0; step <= FAINT_STEPS; ++step) {
            frame = whole;
            KeepPattern(frame,
                        chosen.shade + (1 - chosen.shade) * static_cast<float>(step) / FAINT_STEPS);
            if (LookOf(frame) != FrameLook::NEARLY_DARK) break;
          }
        }
        for (int step = 1; step <= FAINT_STEPS && chosen.faint >= 0 &&
                           chosen.faint < chosen.opaque && LookOf(frame) == FrameLook::NEARLY_DARK;
             ++step) {
          const PackedFrame plain = frame;
          ThresholdArt(frame, light, alpha,
                       chosen.opaque +
                           (chosen.faint - chosen.opaque) * static_cast<float>(step) / FAINT_STEPS,
                       false, split, false);
          chosen.faintLit |= frame != plain;
        }
        // Hairlines fainter still (a star drawn in strokes a tenth of a frame pixel wide):
        // the pixels they cover most, half as much as the most covered or more, rather than
        // a blank frame.
        if (chosen.faint >= 0 && !chosen.split && LookOf(frame) == FrameLook::NEARLY_DARK) {
          float most = 0;
          for (int y = dest.y; y < dest.y + dest.h; ++y)
            for (int x = dest.x; x < dest.x + dest.w; ++x)
              most = std::max(most, alpha[static_cast<size_t>(y) * W + x]);
          if (most > 0 && most / 2 < chosen.faint) {
            const PackedFrame plain = frame;
            ThresholdArt(frame, light, alpha, most / 2, false, split, false);
            chosen.faintLit |= frame != plain;
          }
        }
        break;
      default:
        break;
    }
    dither = chosen.kind == ConvertChoice::PHOTO       ? PictureDither::FLOYD_STEINBERG
             : chosen.kind == ConvertChoice::ANIMATION ? PictureDither::BLUE_NOISE
                                                       : PictureDither::AUTO;
  }
  for (int y = dest.y; y < dest.y + dest.h; ++y)
    for (int x = dest.x; x < dest.x + dest.w; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      if (alpha[i] <= 0) continue;
      const int l = Lightness(light[i] / alpha[i]);
      chosen.darkest = chosen.darkest < 0 ? l : std::min(chosen.darkest, l);
      chosen.lightest = std::max(chosen.lightest, l);
    }
  chosen.transparent = chosen.lightest < 0 && !chosen.outside;
  if (choice) *choice = chosen;

  switch (dither) {
    case PictureDither::AUTO:  // thresholded above
      break;
    case PictureDither::NONE:
      Threshold(frame, light, THRESHOLD_LIGHT[options.threshold]);
      break;
    case PictureDither::ORDERED:
      OrderedBayer(frame, light);
      break;
    case PictureDither::BLUE_NOISE:
      OrderedBlueNoise(frame, light);
      if (options.dither == PictureDither::AUTO && chosen.onField) Refine(frame, light, dest);
      break;
    case PictureDither::FLOYD_STEINBERG:
    case PictureDither::ATKINSON: {
      const Diffusion kind =
          dither == PictureDither::ATKINSON ? Diffusion::ATKINSON : Diffusion::FLOYD_STEINBERG;
      // Asked for by name, in linear light, left to right. Chosen for a photograph, in the
      // tone space, serpentine, then refined against the picture's linear light.
      if (options.dither != PictureDither::AUTO) {
        Diffuse(frame, light, kind, false);
        break;
      }
      // A photograph, shaded art on a transparent field and a drawing on white paper: its
      // shapes first, its light second. Toned for the eye at arm's length (levels, local
      // contrast), made into a few large masses about the split where its tones fall most
      // apart, then Atkinson's diffusion, which drops a quarter of each error: the masses come
      // out clean, lit or unlit whole, a texture only where a tone lies near the split, the
      // subject's edges solid. Judged by eye on contact sheets beside other tools' frames
      // (bench/picture-panel), where judges chose clean, threshold-like frames (a shaded icon,
      // words on a gradient, a drawing's grey fills and black outline) and called an even
      // field of dots a failure: the frame refined to the light, from the diffusion or from
      // Bayer's matrix, was such a field. The measures of structure disagree (they reward a
      // pattern of dots that, blurred, matches a shaded ink, which the eye at arm's length
      // sees as dots).
      std::vector<float> tone = PhotoTone(light, dest);
      PhotoMasses(tone, dest, alpha, chosen.opaque, chosen.onField || chosen.onPaper);
      Diffuse(frame, tone, Diffusion::ATKINSON, true, PHOTO_CLEAN);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          if (!dest.Contains(x, y)) SetFramePixel(frame, x, y, false);
      // Shaded art on its transparent field: where its dark parts meet the unlit field, an
      // outline, so that its shape is kept whole (a speaker's black rim, a dark gear).
      if (chosen.onField) OutlineArt(frame, alpha, chosen.opaque, dest);
      break;
    }
  }
  return frame;
}

}  // namespace

bool ChangesTone(const ConvertOptions& options) {
  return options.contrast != 0 || options.brightness != 0 || options.gamma != 100 || options.levels;
}

Result<PackedFrame> ConvertPicture(std::span<const uint8_t> rgba, int width, int height,
                                   const ConvertOptions& options, ConvertChoice* choice) {
  if (width < 1 || height < 1 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE)
    return Refuse(std::to_string(width) + " x " + std::to_string(height) +
                  " pixels; each side must be 1 to " + std::to_string(PICTURE_MAX_SIDE));
  if (rgba.size() / 4 / static_cast<size_t>(width) < static_cast<size_t>(height))
    return Refuse("fewer pixels than " + std::to_string(width) + " x " + std::to_string(height));
  const ShrinkPlan plan = PlanShrink(width, height, options);
  if (plan.Whole())
    return ConvertKept(rgba.first(static_cast<size_t>(width) * height * 4), plan, options, choice);
  PictureShrinker shrinker(plan);
  for (int y = plan.y0; y < plan.y1; ++y)
    shrinker.AddRow(y, rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
  return ConvertShrunk(shrinker.Finish(), options, choice);
}

Result<PackedFrame> ConvertShrunk(const ShrunkPicture& picture, const ConvertOptions& options,
                                  ConvertChoice* choice) {
  const ShrinkPlan& plan = picture.plan;
  if (plan.width < 1 || plan.height < 1 || plan.width > PICTURE_MAX_SIDE ||
      plan.height > PICTURE_MAX_SIDE || plan.fx < 1 || plan.fy < 1 ||
      picture.rgba.size() != static_cast<size_t>(plan.KeptWidth()) * plan.KeptHeight() * 4)
    return Refuse("not a picture the shrinker made");
  return ConvertKept(picture.rgba, plan, options, choice);
}
