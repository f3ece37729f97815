// DialogView: the Win32 side of the editor's view.
#include "ui/dialog_view.h"

#include <commdlg.h>

#include <cstring>

namespace {

// The picker's structure without the later extension fields.
constexpr DWORD PICKER_STRUCT_SIZE = 76;
constexpr DWORD PICKER_FLAGS = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_LONGNAMES;
constexpr DWORD PICKER_PATH_CHARS = 255;
static_assert(PICKER_FLAGS == 0x00201004);

// "description\0pattern\0...\0\0", as the picker takes its filter.
std::string FilterString(const FileFilter& filter) {
  std::string s;
  for (const FilterPair& pair : filter) {
    s.append(pair.description).push_back('\0');
    s.append(pair.pattern).push_back('\0');
  }
  s.push_back('\0');
  return s;
}

}  // namespace

std::optional<std::string> DialogView::PickFile(const FileFilter& filter,
                                                const std::string& rememberedPath) {
  static_assert(sizeof(OPENFILENAMEA) >= PICKER_STRUCT_SIZE);
  char path[PICKER_PATH_CHARS] = {};
  std::strncpy(path, rememberedPath.c_str(), PICKER_PATH_CHARS - 1);
  const std::string filterText = FilterString(filter);

  OPENFILENAMEA ofn;
  std::memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = PICKER_STRUCT_SIZE;
  ofn.hwndOwner = nullptr;  // no owner: see FirmwareEditor::Running for what that implies
  ofn.lpstrFilter = filterText.c_str();
  ofn.nFilterIndex = 0;
  ofn.lpstrFile = path;
  ofn.nMaxFile = PICKER_PATH_CHARS;
  ofn.Flags = PICKER_FLAGS;
  if (!GetOpenFileNameA(&ofn)) return std::nullopt;  // cancelled or failed alike
  return std::string(path);
}

void DialogView::ShowMessage(const char* text) { MessageBoxA(dialog_, text, APP_TITLE, MB_OK); }

void DialogView::SetSlotPreview(uint32_t controlId, const FramePreview& preview) {
  HWND button = GetDlgItem(dialog_, static_cast<int>(controlId));
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = FRAME_WIDTH;
  info.bmiHeader.biHeight = FRAME_HEIGHT;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;

  void* bits = nullptr;
  HDC dc = GetDC(dialog_);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dc) ReleaseDC(dialog_, dc);
  // Without a new picture the button keeps the one it had; the slot stays usable.
  if (bitmap && bits) {
    std::memcpy(bits, preview.data(), preview.size());
    HGDIOBJ previous = reinterpret_cast<HGDIOBJ>(
        SendMessageA(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    // The button does not own its picture: the one it showed before is ours to delete.
    if (previous && previous != bitmap) DeleteObject(previous);
  } else if (bitmap) {
    DeleteObject(bitmap);
  }
  EnableWindow(button, TRUE);
}

void DialogView::EnableControl(uint32_t controlId) {
  EnableWindow(GetDlgItem(dialog_, static_cast<int>(controlId)), TRUE);
}

void DialogView::CloseDialog() { EndDialog(dialog_, 0); }
