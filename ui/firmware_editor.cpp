// The firmware editor's commands.
#include "ui/firmware_editor.h"

#include <utility>

#include "bitmap/bitmap_import.h"
#include "files/bitmap_file.h"
#include "files/firmware_file.h"
#include "firmware/frame_slots.h"

class FirmwareEditor::Running {
 public:
  explicit Running(bool& flag) : flag_(flag), entered_(!flag) { flag_ = true; }
  ~Running() {
    if (entered_) flag_ = false;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // False when another command is already running: this one is ignored.
  bool Entered() const { return entered_; }

 private:
  bool& flag_;
  bool entered_;
};

void FirmwareEditor::ShowSlot(const FrameSlot& slot) {
  view_.SetSlotPreview(slot.controlId, DecodeFrame(ReadFrame(*image_, slot)));
}

void FirmwareEditor::OnLoadFirmware() {
  Running running(running_);
  if (!running.Entered()) return;
  auto path = view_.PickFile(FIRMWARE_FILTER, firmwarePath_);
  if (!path) {
    view_.ShowMessage(MSG_BAD_FIRMWARE);
    return;
  }
  firmwarePath_ = *path;
  auto image = LoadFirmware(*path);
  if (!image) {
    view_.ShowMessage(MSG_BAD_FIRMWARE);
    return;
  }
  // Unsaved edits of an earlier image are dropped without a question.
  image_ = std::move(*image);
  for (const FrameSlot& slot : FRAME_SLOTS) ShowSlot(slot);
  for (uint32_t id : ENABLE_AFTER_LOAD) view_.EnableControl(id);
}

void FirmwareEditor::OnReplaceFrame(uint32_t controlId) {
  Running running(running_);
  if (!running.Entered() || !image_) return;
  const FrameSlot* slot = FindFrameSlot(controlId);
  if (!slot) return;
  auto path = view_.PickFile(BITMAP_FILTER, bitmapPath_);
  if (!path) {
    view_.ShowMessage(MSG_BAD_BITMAP);
    return;
  }
  bitmapPath_ = *path;
  auto frame = ImportBitmap(*path);
  if (!frame) {
    view_.ShowMessage(MSG_BAD_BITMAP);
    return;
  }
  // A picture that would not read back as itself (it would forge a marker pair) is refused
  // like a bad bitmap, and the image is left as it was.
  if (!WriteFrame(*image_, *slot, *frame)) {
    view_.ShowMessage(MSG_BAD_BITMAP);
    return;
  }
  // Redrawn from the image, so the button shows what the image now holds.
  ShowSlot(*slot);
}

void FirmwareEditor::OnSaveFirmware() {
  Running running(running_);
  if (!running.Entered() || !image_) return;
  if (!SaveFirmware(*image_)) view_.ShowMessage(MSG_SAVE_FAILED);
}

void FirmwareEditor::OnQuit() {
  Running running(running_);
  if (!running.Entered()) return;
  image_.reset();
  view_.CloseDialog();
}

void FirmwareEditor::OnClose() {
  Running running(running_);
  if (!running.Entered()) return;
  view_.CloseDialog();
}
