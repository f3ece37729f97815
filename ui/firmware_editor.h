// The editor behind the dialog: the load, replace, save, quit and close commands, the image
// they work on and the two remembered picker paths. It reaches the window only through
// EditorView, and files only through the firmware and bitmap code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "firmware/firmware_image.h"
#include "firmware/frame_format.h"

struct FrameSlot;

inline constexpr const char* APP_TITLE = "Quorvane v2";

inline constexpr const char* MSG_BAD_FIRMWARE =
    "Firmware has a bad size or version signature,\r\n"
    "or there was a general read/memory problem";
inline constexpr const char* MSG_BAD_BITMAP =
    "Bitmap is not 64x48 pixels or 24 bits per pixel (aka 16.7 millions colors),\r\n"
    "or there was a general read/memory problem";
inline constexpr const char* MSG_SAVE_FAILED =
    "There seems to be a general problem saving the new firmware";

// A file picker's filter: pairs of description and pattern, the first pair selected.
struct FilterPair {
  const char* description;
  const char* pattern;
};
using FileFilter = std::array<FilterPair, 2>;

inline constexpr FileFilter FIRMWARE_FILTER{
    {{"Mobiblu firmware file", "resource.bin"}, {"All files", "*.*"}}};
inline constexpr FileFilter BITMAP_FILTER{
    {{"64x48 24-bits Bitmap file", "*.bmp"}, {"All files", "*.*"}}};

// Save, quit, the three row labels, the step-2 text and its group box, in this order.
inline constexpr std::array<uint32_t, 7> ENABLE_AFTER_LOAD{201, 202, 250, 251, 252, 253, 254};

class EditorView {
 public:
  virtual ~EditorView() = default;
  // An open-file picker for an existing file, starting from the remembered path; nothing
  // when the user cancels or the picker fails.
  virtual std::optional<std::string> PickFile(const FileFilter& filter,
                                              const std::string& rememberedPath) = 0;
  // A modal message with caption APP_TITLE and one OK button.
  virtual void ShowMessage(const char* text) = 0;
  // Shows the preview on a frame button and enables that button.
  virtual void SetSlotPreview(uint32_t controlId, const FramePreview& preview) = 0;
  virtual void EnableControl(uint32_t controlId) = 0;
  virtual void CloseDialog() = 0;
};

class FirmwareEditor {
 public:
  explicit FirmwareEditor(EditorView& view) : view_(view) {}

  void OnLoadFirmware();
  void OnReplaceFrame(uint32_t controlId);
  void OnSaveFirmware();
  void OnQuit();
  void OnClose();

  bool HasImage() const { return image_.has_value(); }
  const std::optional<FirmwareImage>& Image() const { return image_; }
  const std::string& FirmwarePath() const { return firmwarePath_; }
  const std::string& BitmapPath() const { return bitmapPath_; }

 private:
  // Marks a command as running. The pickers have no owner window, so the dialog still takes
  // clicks while one is open; a command arriving then must not start inside the first.
  class Running;

  void ShowSlot(const FrameSlot& slot);

  EditorView& view_;
  std::optional<FirmwareImage> image_;
  std::string firmwarePath_;
  std::string bitmapPath_;
  bool running_ = false;
};
