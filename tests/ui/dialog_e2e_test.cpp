// The dialog end to end: the real program under Wine, used as a person uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "bitmap/bitmap_import.h"
#include "dialog_driver.h"
#include "firmware/frame_slots.h"
#include "test_support.h"
#include "ui/control_ids.h"
#include "ui/firmware_editor.h"

namespace {

using e2e::App;

// How long to watch for something that must not happen: Wine needs a moment to show a
// reaction, and a window that would open does so well within this.
constexpr DWORD QUIET_MS = 2500;

class Dialog : public test::FirmwareFolderTest {
 protected:
  // Every frame button shows the frame `bytes` holds in its slot.
  static void ExpectPreviewsOf(App& app, const std::vector<uint8_t>& bytes) {
    FirmwareImage image{bytes, ""};
    for (const FrameSlot& slot : FRAME_SLOTS) {
      const FramePreview want = DecodeFrame(ReadFrame(image, slot));
      EXPECT_TRUE(e2e::WaitFor([&] {
        return e2e::ShowsPreview(app.Control(static_cast<int>(slot.controlId)), want);
      })) << "button "
          << slot.controlId << " does not show its frame";
    }
  }

  // Clicks save and waits until the file has been replaced (or a message came), without
  // opening the file meanwhile: a reader holding it would itself make the save fail.
  void Save(App& app) {
    const uint64_t before = WriteTime(firmware);
    app.ClickUntil(IDC_SAVE,
                   [&] { return WriteTime(firmware) != before || app.WaitMessageBox(0); });
    // The rename's own handle may still be open for a moment after the file changed.
    e2e::WaitFor([&] {
      HANDLE h = CreateFileA(firmware.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return false;
      CloseHandle(h);
      return true;
    });
  }

  static uint64_t WriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
           data.ftLastWriteTime.dwLowDateTime;
  }

  // The dialog's own texts, as a person reads them in its message boxes.
  static constexpr const char* BAD_FIRMWARE_TEXT =
      "Firmware has a bad size or version signature,\r\nor there was a general read/memory "
      "problem";
  static constexpr const char* BAD_BITMAP_TEXT =
      "Bitmap is not 64x48 pixels or 24 bits per pixel (aka 16.7 millions colors),\r\nor there "
      "was a general read/memory problem";
  static constexpr const char* SAVE_FAILED_TEXT =
      "There seems to be a general problem saving the new firmware";

  static void ExpectMessage(App& app, const char* text) {
    HWND box = app.WaitMessageBox();
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(e2e::MessageText(box), text);
    e2e::DismissMessage(box);
    EXPECT_TRUE(e2e::WaitFor([&] { return !IsWindow(box); }));
  }
};

TEST_F(Dialog, LoadShowsAllFifteenPreviewsAndEnablesTheRest) {
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  for (const FrameSlot& slot : FRAME_SLOTS)
    EXPECT_FALSE(e2e::ShowsAnyLitPixel(app.Control(static_cast<int>(slot.controlId))));
  app.Load(firmware);
  ExpectPreviewsOf(app, original);
  for (int id : {201, 202, 250, 251, 252, 253, 254})
    EXPECT_TRUE(IsWindowEnabled(app.Control(id))) << id;
  for (const FrameSlot& slot : FRAME_SLOTS)
    EXPECT_TRUE(IsWindowEnabled(app.Control(static_cast<int>(slot.controlId))));
  EXPECT_FALSE(app.AnyOtherWindow()) << "a successful load shows no message";

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  e2e::SaveScreenshot(app.Dialog(), std::string(temp) + "quorvane-loaded.bmp");
}

}  // namespace

namespace {

// The template as compiled into the program, read from its resources.
struct TemplateControl {
  int id;
  int kind;  // 0x80 button, 0x82 static
  std::string text;
  int x, y, w, h;
  DWORD style;
};

std::string Narrow(const WORD*& p) {
  std::string s;
  while (*p) s.push_back(static_cast<char>(*p++));
  ++p;
  return s;
}

// A resource name or ordinal: 0xFFFF then the ordinal, or a string.
int OrdinalOrString(const WORD*& p, std::string* text) {
  if (*p == 0xFFFF) {
    const int ordinal = p[1];
    p += 2;
    return ordinal;
  }
  const std::string s = Narrow(p);
  if (text) *text = s;
  return -1;
}

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;
constexpr DWORD STATIC_CENTRED = CHILD | SS_CENTER | WS_GROUP;
constexpr DWORD GROUP_BOX = CHILD | BS_GROUPBOX;
constexpr DWORD PUSH = CHILD | BS_PUSHBUTTON;
constexpr DWORD FRAME_BUTTON = CHILD | BS_BITMAP | BS_CENTER | BS_VCENTER | WS_DISABLED;

std::vector<TemplateControl> ExpectedControls() {
  std::vector<TemplateControl> c = {
      {0xFFFF, 0x82,
       "This program will replace the Mobiblu Cube DAH-1500i\nboot logo, start and quit animation "
       "frames, by images\nof your choice. Ain't that cool ?",
       20, 10, 200, 32, STATIC_CENTRED},
      {0xFFFF, 0x80, "", 30, 3, 182, 36, GROUP_BOX},
      {0xFFFF, 0x82, "", 300, 10, 130, 32, STATIC_CENTRED},  // the about text, checked apart
      {0xFFFF, 0x80, "", 304, 3, 122, 36, GROUP_BOX},
      {200, 0x80, "1. Load the file 'resource.bin'  (v100.100.105 only)", 10, 50, 450, 15, PUSH},
      {253, 0x82, "2. Click on frames and select new 64x48 24-bits BMPs", 155, 83, 175, 10,
       CHILD | SS_LEFT | WS_GROUP | WS_DISABLED},
      {254, 0x80, "", 140, 75, 200, 20, GROUP_BOX},
      {250, 0x82, "Boot\nLogo", 5, 80, 40, 20, STATIC_CENTRED | WS_DISABLED},
      {300, 0x80, "Bitmap", 50, 70, 50, 40, FRAME_BUTTON},
      {251, 0x82, "Start\nAnimation", 5, 130, 40, 20, STATIC_CENTRED | WS_DISABLED},
  };
  for (int i = 0; i < 6; ++i)
    c.push_back({310 + i, 0x80, "Bitmap", 50 + 50 * i, 120, 50, 40, FRAME_BUTTON});
  c.push_back({252, 0x82, "Quit\nAnimation", 5, 180, 40, 20, STATIC_CENTRED | WS_DISABLED});
  for (int i = 0; i < 8; ++i)
    c.push_back({320 + i, 0x80, "Bitmap", 50 + 50 * i, 170, 50, 40, FRAME_BUTTON});
  c.push_back({201, 0x80, "3. Save the new firmware", 10, 220, 450, 15, PUSH | WS_DISABLED});
  c.push_back({202, 0x80, "4. Quit and enjoy. You will have to update the firmware", 10, 240, 450,
               15, PUSH | WS_DISABLED});
  return c;
}

TEST(DialogTemplate, MatchesTheDesign) {
  HMODULE exe = LoadLibraryExA(e2e::ProgramUnderTest().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  HRSRC res = FindResourceA(exe, "dialogue", reinterpret_cast<LPCSTR>(RT_DIALOG));
  ASSERT_NE(res, nullptr) << "no dialog template named DIALOGUE";
  const auto* t = static_cast<const uint8_t*>(LockResource(LoadResource(exe, res)));
  ASSERT_NE(t, nullptr);

  DWORD style, exStyle;
  std::memcpy(&style, t, 4);
  std::memcpy(&exStyle, t + 4, 4);
  EXPECT_EQ(style, 0x80C80844u);
  EXPECT_EQ(exStyle, 0u);
  WORD count;
  short box[4];
  std::memcpy(&count, t + 8, 2);
  std::memcpy(box, t + 10, 8);
  ASSERT_EQ(count, 27);
  EXPECT_EQ(box[0], 10);
  EXPECT_EQ(box[1], 10);
  EXPECT_EQ(box[2], 470);
  EXPECT_EQ(box[3], 270);
  const WORD* p = reinterpret_cast<const WORD*>(t + 18);
  std::string menu, cls;
  EXPECT_EQ(OrdinalOrString(p, &menu), -1);
  EXPECT_EQ(menu, "") << "no menu";
  EXPECT_EQ(OrdinalOrString(p, &cls), -1);
  EXPECT_EQ(cls, "") << "no class of its own";
  EXPECT_EQ(Narrow(p), "Quorvane v2");
  EXPECT_EQ(*p++, 8) << "8-point font";
  EXPECT_EQ(Narrow(p), "MS Sans Serif");

  const auto expected = ExpectedControls();
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "control #" << i + 1);
    // Each item starts on a DWORD boundary.
    p = reinterpret_cast<const WORD*>((reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t{3});
    DWORD itemStyle, itemEx;
    short r[4];
    std::memcpy(&itemStyle, p, 4);
    std::memcpy(&itemEx, p + 2, 4);
    std::memcpy(r, p + 4, 8);
    const WORD id = p[8];
    p += 9;
    std::string text, className;
    int kind = OrdinalOrString(p, &className);
    // The class by its ordinal, or by name as some resource compilers write it.
    if (kind == -1)
      kind = _stricmp(className.c_str(), "BUTTON") == 0   ? 0x80
             : _stricmp(className.c_str(), "STATIC") == 0 ? 0x82
                                                          : -1;
    OrdinalOrString(p, &text);
    const WORD extra = *p++;
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const uint8_t*>(p) + extra);

    const TemplateControl& e = expected[i];
    EXPECT_EQ(id, e.id);
    EXPECT_EQ(kind, e.kind);
    EXPECT_EQ(itemStyle, e.style) << std::hex << itemStyle << " vs " << e.style;
    EXPECT_EQ(itemStyle & WS_TABSTOP, 0u) << "no control has a tab stop";
    EXPECT_EQ(itemEx, 0u);
    EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{e.x, e.y, e.w, e.h}));
    if (i == 2) {
      // The about text: title and version, a remark, and an address of a reserved domain.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
      EXPECT_EQ(text.rfind("Quorvane v2\n", 0), 0u);
      EXPECT_NE(text.find(".example."), std::string::npos);
    } else {
      EXPECT_EQ(text, e.text);
    }
  }
  FreeLibrary(exe);
}

TEST_F(Dialog, StartStateOfAllControls) {
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  EXPECT_EQ(e2e::Text(app.Dialog()), "Quorvane v2");
  // In creation order, which is the order of the children.
  std::vector<HWND> children;
  for (HWND c = GetWindow(app.Dialog(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    children.push_back(c);
  const auto expected = ExpectedControls();
  ASSERT_EQ(children.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "control #" << i + 1);
    EXPECT_EQ(GetDlgCtrlID(children[i]) & 0xFFFF, expected[i].id);
    EXPECT_TRUE(IsWindowVisible(children[i]));
    EXPECT_EQ(IsWindowEnabled(children[i]) != FALSE, (expected[i].style & WS_DISABLED) == 0);
  }
  for (const FrameSlot& slot : FRAME_SLOTS)
    EXPECT_FALSE(e2e::ShowsAnyLitPixel(app.Control(static_cast<int>(slot.controlId))))
        << "button " << slot.controlId << " is not blank";
}

TEST_F(Dialog, DisabledButtonsEnterAndEscapeDoNothing) {
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  for (int id : {IDC_SAVE, IDC_QUIT, IDC_FRAME_BOOT, IDC_FRAME_QUIT8}) app.Click(id);
  app.PressKey(VK_RETURN);
  app.PressKey(VK_ESCAPE);
  EXPECT_FALSE(e2e::WaitFor([&] { return !app.Running() || app.AnyOtherWindow(); }, QUIET_MS));
  EXPECT_TRUE(app.Running());
  EXPECT_FALSE(IsWindowEnabled(app.Control(IDC_SAVE)));

  // After a load, Escape still does nothing. (Enter is not tried here: the load button has
  // the focus after its click, and Enter on a focused push button presses it, as Space does.)
  app.Load(firmware);
  ExpectPreviewsOf(app, original);
  app.PressKey(VK_ESCAPE);
  EXPECT_FALSE(e2e::WaitFor([&] { return !app.Running() || app.AnyOtherWindow(); }, QUIET_MS));

  // The keys do arrive: Space on the focused load button (focused by its click) presses it.
  ASSERT_EQ(app.Focus(), app.Control(IDC_LOAD));
  app.PressKey(VK_SPACE);
  HWND picker = app.WaitPicker();
  ASSERT_NE(picker, nullptr) << "a key typed at the focus never reached the dialog";
  e2e::CancelPicker(picker);
  ExpectMessage(app, BAD_FIRMWARE_TEXT);
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Dialog, CancelledPickersAndRefusedFilesShowTheirMessages) {
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  HWND picker = app.ClickForPicker(IDC_LOAD);
  ASSERT_NE(picker, nullptr);
  e2e::CancelPicker(picker);
  ExpectMessage(app, BAD_FIRMWARE_TEXT);

  const std::string shortFile = dir.File("short.bin");
  test::WriteFileBytes(shortFile, std::vector<uint8_t>(original.begin(), original.end() - 1));
  app.Load(shortFile);
  ExpectMessage(app, BAD_FIRMWARE_TEXT);
  EXPECT_FALSE(IsWindowEnabled(app.Control(IDC_SAVE))) << "a refused load enables nothing";
  EXPECT_FALSE(IsWindowEnabled(app.Control(IDC_FRAME_BOOT)));

  app.Load(firmware);
  ExpectPreviewsOf(app, original);
  picker = app.ClickForPicker(IDC_FRAME_START3);
  ASSERT_NE(picker, nullptr);
  e2e::CancelPicker(picker);
  ExpectMessage(app, BAD_BITMAP_TEXT);

  const std::string deep = dir.File("deep.bmp");
  test::WriteFileBytes(deep, test::BitmapBuilder({.bitCount = 32}).Bytes());
  app.Replace(IDC_FRAME_START3, deep);
  ExpectMessage(app, BAD_BITMAP_TEXT);
  ExpectPreviewsOf(app, original);
}

TEST_F(Dialog, ReplacementsThroughMarkerSlotsSaveExactBytesAndQuitExitsMinusOne) {
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  app.Load(firmware);
  ExpectPreviewsOf(app, original);

  FirmwareImage expected{original, firmware};
  for (int id : {IDC_FRAME_START2, IDC_FRAME_QUIT5, IDC_FRAME_BOOT, IDC_FRAME_QUIT8}) {
    const PackedFrame picture = test::PatternFrame(static_cast<uint32_t>(id));
    app.Replace(id, Bitmap("f" + std::to_string(id) + ".bmp", picture));
    ASSERT_TRUE(WriteFrame(expected, *FindFrameSlot(static_cast<uint32_t>(id)), picture));
    EXPECT_TRUE(e2e::WaitFor([&] {
      return e2e::ShowsPreview(app.Control(id), DecodeFrame(picture));
    })) << "button "
        << id;
  }
  ExpectPreviewsOf(app, expected.bytes);
  EXPECT_EQ(test::ReadFileBytes(firmware), original) << "nothing is written before the save";

  Save(app);
  ASSERT_EQ(test::ReadFileBytes(firmware), expected.bytes)
      << "the saved file is not the edited image";
  EXPECT_EQ(test::ReadFileBytes(firmware)[3206209], MARKER_BYTE);
  EXPECT_EQ(test::ReadFileBytes(firmware)[3213377], MARKER_BYTE);
  EXPECT_EQ(dir.Entries().size(), 5u) << "the firmware and the four bitmaps, nothing else";
  EXPECT_FALSE(e2e::WaitFor([&] { return app.AnyOtherWindow(); }, 1000))
      << "a save shows no message";

  app.ClickUntil(IDC_QUIT, [&] { return !app.Running(); });
  EXPECT_EQ(app.WaitExit(), std::optional<DWORD>(0xFFFFFFFF));
}

TEST_F(Dialog, FailedLoadKeepsTheEarlierImage) {
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  app.Load(firmware);
  const PackedFrame picture = test::PatternFrame(77);
  app.Replace(IDC_FRAME_START1, Bitmap("a.bmp", picture));

  std::vector<uint8_t> wrongVersion = original;
  wrongVersion[27] = '6';  // 100.100.106
  const std::string other = dir.File("other.bin");
  test::WriteFileBytes(other, wrongVersion);
  app.Load(other);
  ExpectMessage(app, BAD_FIRMWARE_TEXT);

  FirmwareImage expected{original, firmware};
  ASSERT_TRUE(WriteFrame(expected, *FindFrameSlot(IDC_FRAME_START1), picture));
  ExpectPreviewsOf(app, expected.bytes);
  for (int id : ENABLE_AFTER_LOAD) EXPECT_TRUE(IsWindowEnabled(app.Control(id))) << id;
  Save(app);
  ASSERT_EQ(test::ReadFileBytes(firmware), expected.bytes);
  EXPECT_EQ(test::ReadFileBytes(other), wrongVersion);

  // The firmware picker starts from the file chosen last, though it was refused.
  HWND picker = app.ClickForPicker(IDC_LOAD);
  ASSERT_NE(picker, nullptr);
  const std::string offered = e2e::Text(e2e::PickerNameEdit(picker));
  EXPECT_TRUE(offered == other || offered == "other.bin") << offered;
  e2e::CancelPicker(picker);
  ExpectMessage(app, BAD_FIRMWARE_TEXT);
}

TEST_F(Dialog, SaveWhileAnotherProgramHoldsTheFileFailsAndLeavesItWhole) {
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  app.Load(firmware);
  ExpectPreviewsOf(app, original);
  ASSERT_EQ(app.WaitMessageBox(0), nullptr) << e2e::MessageText(app.WaitMessageBox(0));
  const PackedFrame picture = test::PatternFrame(5);
  app.Replace(IDC_FRAME_QUIT2, Bitmap("b.bmp", picture));
  ASSERT_TRUE(e2e::WaitFor(
      [&] { return e2e::ShowsPreview(app.Control(IDC_FRAME_QUIT2), DecodeFrame(picture)); }));
  {
    auto holder = platform::ExclusiveFile::Open(firmware);
    ASSERT_TRUE(holder);
    app.ClickUntil(IDC_SAVE, [&] { return app.WaitMessageBox(0) != nullptr; });
    ExpectMessage(app, SAVE_FAILED_TEXT);
  }
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"b.bmp", "resource.bin"}));

  // Once the other program lets go, the same edits save.
  FirmwareImage expected{original, firmware};
  ASSERT_TRUE(WriteFrame(expected, *FindFrameSlot(IDC_FRAME_QUIT2), picture));
  Save(app);
  EXPECT_EQ(test::ReadFileBytes(firmware), expected.bytes);
}

TEST_F(Dialog, CloseBoxExitsMinusOneBeforeAndAfterALoad) {
  {
    App app;
    ASSERT_NE(app.Dialog(), nullptr);
    PostMessageA(app.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);  // what the close box sends
    EXPECT_EQ(app.WaitExit(), std::optional<DWORD>(0xFFFFFFFF));
  }
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  app.Load(firmware);
  app.Replace(IDC_FRAME_BOOT, Bitmap("c.bmp", test::PatternFrame(9)));
  PostMessageA(app.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(app.WaitExit(), std::optional<DWORD>(0xFFFFFFFF));
  EXPECT_EQ(test::ReadFileBytes(firmware), original) << "closing asks nothing and saves nothing";
}

TEST_F(Dialog, CommandsWhileAPickerIsOpenAreIgnored) {
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  app.Load(firmware);
  ExpectPreviewsOf(app, original);
  HWND picker = app.ClickForPicker(IDC_FRAME_BOOT);
  ASSERT_NE(picker, nullptr);
  e2e::MovePickerAside(picker, app.Dialog());
  // The picker has no owner, so the dialog still takes these clicks; none may run.
  app.Click(IDC_QUIT);
  app.Click(IDC_SAVE);
  app.Click(IDC_LOAD);
  app.Click(IDC_FRAME_START1);
  PostMessageA(app.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(
      e2e::WaitFor([&] { return !app.Running() || app.WaitMessageBox(0) != nullptr; }, QUIET_MS));
  ASSERT_TRUE(app.Running());
  EXPECT_EQ(app.WaitPicker(0), picker) << "only the first picker is open";

  const PackedFrame picture = test::PatternFrame(3);
  e2e::AnswerPicker(picker, Bitmap("d.bmp", picture));
  ASSERT_TRUE(e2e::WaitFor([&] { return !IsWindow(picker); })) << "the picker did not close";
  EXPECT_TRUE(e2e::WaitFor(
      [&] { return e2e::ShowsPreview(app.Control(IDC_FRAME_BOOT), DecodeFrame(picture)); }));
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  app.ClickUntil(IDC_QUIT, [&] { return !app.Running(); });
  EXPECT_EQ(app.WaitExit(), std::optional<DWORD>(0xFFFFFFFF));
}

}  // namespace

namespace {

// The GDI handle table slots of the pictures the frame buttons show now. A picture that is
// replaced and deleted frees its slot for the next one; a leaked one keeps it, so across
// reloads a leak shows as ever more distinct slots.
std::set<WORD> PictureSlots(App& app) {
  std::set<WORD> slots;
  for (const FrameSlot& slot : FRAME_SLOTS) {
    DWORD_PTR handle = 0;
    SendMessageTimeoutA(app.Control(static_cast<int>(slot.controlId)), BM_GETIMAGE, IMAGE_BITMAP, 0,
                        SMTO_ABORTIFHUNG, 5000, &handle);
    EXPECT_NE(handle, 0u) << "button " << slot.controlId << " has no picture";
    slots.insert(LOWORD(handle));
  }
  return slots;
}

TEST_F(Dialog, ReloadsAndReplacementsLeakNoPictures) {
  App app;
  ASSERT_NE(app.Dialog(), nullptr);
  app.Load(firmware);
  ExpectPreviewsOf(app, original);
  std::set<WORD> seen = PictureSlots(app);
  EXPECT_EQ(seen.size(), FRAME_SLOTS.size());
  constexpr int RELOADS = 8;
  for (int i = 0; i < RELOADS; ++i) {
    app.Load(firmware);
    ASSERT_TRUE(e2e::WaitFor([&] {
      return e2e::ShowsPreview(
          app.Control(IDC_FRAME_QUIT8),
          DecodeFrame(ReadFrame(FirmwareImage{original, ""}, FRAME_SLOTS[14])));
    }));
    const auto now = PictureSlots(app);
    seen.insert(now.begin(), now.end());
  }
  const std::string bmp = Bitmap("r.bmp", test::PatternFrame(1));
  for (int i = 0; i < 4; ++i) {
    app.Replace(IDC_FRAME_BOOT, bmp);
    const auto now = PictureSlots(app);
    seen.insert(now.begin(), now.end());
  }
  // Each picture is created before the one it replaces is deleted, and the pickers' own
  // objects come and go between loads, so the slots wander a little (27 seen); leaking takes
  // fifteen new slots with every reload (139 seen).
  EXPECT_LE(seen.size(), 3 * FRAME_SLOTS.size()) << seen.size() << " distinct picture slots";
  printf("distinct picture slots over %d loads and 4 replacements: %zu\n", RELOADS + 1,
         seen.size());
}

}  // namespace
