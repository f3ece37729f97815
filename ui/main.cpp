// The program's entry and the dialog procedure, which turns the dialog's messages into the
// editor's commands.
#include <windows.h>

#include "firmware/frame_slots.h"
#include "ui/control_ids.h"
#include "ui/dialog_view.h"

static_assert(IDC_FRAME_BOOT == 300 && IDC_FRAME_QUIT8 == 327 && IDC_STEP2_GROUP == 254);

namespace {

constexpr DWORD EXIT_CODE = 0xFFFFFFFF;

// One dialog on one thread: the procedure reaches the editor through these.
DialogView* g_view = nullptr;
FirmwareEditor* g_editor = nullptr;

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  g_view->Attach(dialog);
  switch (message) {
    case WM_CLOSE:
      g_editor->OnClose();
      return TRUE;
    case WM_INITDIALOG:
      return TRUE;  // the template alone sets the starting state
    case WM_COMMAND:
      // wParam is compared whole: only BN_CLICKED (0) in the high word runs a command, so the
      // IDOK and IDCANCEL the dialog manager sends for Enter and Escape do nothing.
      if (wParam == IDC_LOAD) {
        g_editor->OnLoadFirmware();
      } else if (wParam <= 0xFFFFFFFFu && FindFrameSlot(static_cast<uint32_t>(wParam))) {
        g_editor->OnReplaceFrame(static_cast<uint32_t>(wParam));
      } else if (wParam == IDC_SAVE) {
        g_editor->OnSaveFirmware();
      } else if (wParam == IDC_QUIT) {
        g_editor->OnQuit();
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  DialogView view;
  FirmwareEditor editor(view);
  g_view = &view;
  g_editor = &editor;
  DialogBoxParamA(module, "dialogue", nullptr, DialogProc, 0);
  ExitProcess(EXIT_CODE);
}
