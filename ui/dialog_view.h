// The editor's view on the Win32 dialog: file pickers, message boxes, the frame buttons'
// pictures and the enabling of controls.
#pragma once

#include <windows.h>

#include "ui/firmware_editor.h"

class DialogView : public EditorView {
 public:
  void Attach(HWND dialog) { dialog_ = dialog; }

  std::optional<std::string> PickFile(const FileFilter& filter,
                                      const std::string& rememberedPath) override;
  void ShowMessage(const char* text) override;
  void SetSlotPreview(uint32_t controlId, const FramePreview& preview) override;
  void EnableControl(uint32_t controlId) override;
  void CloseDialog() override;

 private:
  HWND dialog_ = nullptr;
};
