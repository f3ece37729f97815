// The editor's commands, driven through a recording view over real files.
#include "ui/firmware_editor.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <sstream>

#include "files/firmware_file.h"
#include "firmware/frame_slots.h"
#include "test_support.h"

namespace {

// Scripts the picker's answers and records every call to the window, in order.
class RecordingView : public EditorView {
 public:
  // One scripted answer: a path, or nullopt for a cancelled picker. whileOpen runs before PickFile
  // returns, so any command it issues reaches the editor in the middle of the command that opened
  // the picker.
  struct Pick {
    std::optional<std::string> answer;
    std::function<void()> whileOpen;  // what the user does while the picker is open
  };
  // Taken from the front, one per PickFile call, so a test queues its answers in the order the
  // pickers will open and before issuing the command.
  std::deque<Pick> picks;
  // Only this log is emptied by TakeCalls; offeredPaths and offeredFilters keep growing and cover
  // the whole test.
  std::vector<std::string> calls;
  std::vector<std::string> offeredPaths;
  std::vector<std::string> offeredFilters;  // each picker's choices, as it lists them
  std::map<uint32_t, FramePreview> previews;

  std::optional<std::string> PickFile(const FileFilter& filter,
                                      const std::string& rememberedPath) override {
    // The log gets just the first description, enough to tell the two pickers apart; the full list
    // of choices goes to offeredFilters.
    calls.push_back(std::string("PickFile ") + filter[0].description);
    offeredPaths.push_back(rememberedPath);
    std::string choices;
    for (const FilterPair& pair : filter)
      choices +=
          std::string(choices.empty() ? "" : "; ") + pair.description + " (" + pair.pattern + ")";
    offeredFilters.push_back(choices);
    // ADD_FAILURE marks the test failed without stopping it, so nullopt is still returned and the
    // editor carries on as after a cancel.
    if (picks.empty()) {
      ADD_FAILURE() << "unexpected picker";
      return std::nullopt;
    }
    // Copied and removed before whileOpen runs: a picker opened from inside the callback would
    // take the next entry, not this one again.
    Pick pick = picks.front();
    picks.pop_front();
    if (pick.whileOpen) pick.whileOpen();
    return pick.answer;
  }
  void ShowMessage(const char* text) override { calls.push_back(std::string("Message ") + text); }
  void SetSlotPreview(uint32_t id, const FramePreview& preview) override {
    calls.push_back("Preview " + std::to_string(id));
    previews[id] = preview;
  }
  void EnableControl(uint32_t id) override { calls.push_back("Enable " + std::to_string(id)); }
  void CloseDialog() override { calls.push_back("Close"); }

  std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }
};

// What a load does to the window, written out: the fifteen previews in table order, then
// save, quit, the three row labels, the step-2 text and its group box.
std::vector<std::string> LoadCalls() {
  // 23 entries in all: one picker, fifteen previews and seven enables. The whole vector is
  // compared, so an extra, missing or reordered call fails the test.
  std::vector<std::string> c{"PickFile Mobiblu firmware file"};
  for (int id : {300, 310, 311, 312, 313, 314, 315, 320, 321, 322, 323, 324, 325, 326, 327})
    c.push_back("Preview " + std::to_string(id));
  for (int id : {201, 202, 250, 251, 252, 253, 254}) c.push_back("Enable " + std::to_string(id));
  return c;
}

const std::string BAD_FIRMWARE = std::string("Message ") + MSG_BAD_FIRMWARE;
const std::string BAD_BITMAP = std::string("Message ") + MSG_BAD_BITMAP;
const std::string SAVE_FAILED = std::string("Message ") + MSG_SAVE_FAILED;
const std::string PICK_BITMAP = "PickFile 64x48 24-bits Bitmap file";
const std::string PICK_FIRMWARE = "PickFile Mobiblu firmware file";

class Editor : public test::FirmwareFolderTest {
 protected:
  // The base class supplies firmware, the path of a file in the scratch folder, and original, its
  // bytes.
  Editor() : FirmwareFolderTest(test::SyntheticFirmware(21)) {}
  RecordingView view;
  // Declared after view because members are built in declaration order and the editor is handed
  // the view.
  FirmwareEditor editor{view};

  void Load(const std::string& path) {
    view.picks.push_back({path, {}});
    editor.OnLoadFirmware();
  }
  void Replace(uint32_t id, const std::string& bitmap) {
    view.picks.push_back({bitmap, {}});
    editor.OnReplaceFrame(id);
  }
};

TEST_F(Editor, LoadShowsFifteenPreviewsInTableOrderThenEnables) {
  Load(firmware);
  EXPECT_EQ(view.TakeCalls(), LoadCalls());
  ASSERT_TRUE(editor.HasImage());
  for (const FrameSlot& s : test::SLOT_ROWS) {
    // The expected preview comes from the original bytes through ReadFrame and DecodeFrame, not
    // from the editor's image, so the two are worked out separately.
    FirmwareImage image{original, firmware};
    EXPECT_EQ(view.previews[s.controlId], DecodeFrame(ReadFrame(image, s))) << s.controlId;
  }
}

TEST_F(Editor, CancelledPickersShowTheirMessages) {
  view.picks.push_back({std::nullopt, {}});
  editor.OnLoadFirmware();
  EXPECT_EQ(view.TakeCalls(), (std::vector<std::string>{PICK_FIRMWARE, BAD_FIRMWARE}));
  EXPECT_FALSE(editor.HasImage());

  Load(firmware);
  view.TakeCalls();
  view.picks.push_back({std::nullopt, {}});
  editor.OnReplaceFrame(310);
  EXPECT_EQ(view.TakeCalls(), (std::vector<std::string>{PICK_BITMAP, BAD_BITMAP}));
  EXPECT_EQ(editor.Image()->bytes, original);
}

TEST_F(Editor, FailedLoadKeepsTheEarlierImageAndItsPath) {
  Load(firmware);
  const PackedFrame picture = test::PatternFrame(1);
  // This unsaved edit is what the failed load must not lose; the save further down shows that it
  // was kept.
  Replace(300, Bitmap("a.bmp", picture));
  view.TakeCalls();

  const std::string bad = dir.File("short.bin");
  test::WriteFileBytes(bad, std::vector<uint8_t>(original.begin(), original.end() - 1));
  Load(bad);
  EXPECT_EQ(view.TakeCalls(), (std::vector<std::string>{PICK_FIRMWARE, BAD_FIRMWARE}));
  EXPECT_EQ(editor.FirmwarePath(), bad);  // the picker remembers the failed choice
  ASSERT_TRUE(editor.HasImage());
  // The image carries the path it was loaded from, apart from the picker's remembered path, and
  // the save below writes there.
  EXPECT_EQ(editor.Image()->path, firmware);

  editor.OnSaveFirmware();
  EXPECT_TRUE(view.TakeCalls().empty());
  auto saved = LoadFirmware(firmware);
  ASSERT_TRUE(saved);
  EXPECT_EQ(ReadFrame(*saved, test::SLOT_ROWS[0]), picture);
  EXPECT_EQ(test::ReadFileBytes(bad).size(), FIRMWARE_SIZE - 1);
}

TEST_F(Editor, EachPickerIsOfferedItsOwnLastPath) {
  const std::string missing = dir.File("missing.bin");
  Load(missing);  // fails, but the path is remembered
  Load(firmware);
  Load(firmware);
  const std::string bmp = Bitmap("b.bmp", test::PatternFrame(2));
  view.picks.push_back({std::nullopt, {}});
  editor.OnReplaceFrame(300);  // cancelled: the remembered path stays
  Replace(300, bmp);
  Replace(310, dir.File("not-there.bmp"));  // fails, still remembered
  view.picks.push_back({std::nullopt, {}});
  editor.OnReplaceFrame(311);
  Load(firmware);
  // Eight pickers in order. The firmware one is offered nothing, then missing, then firmware. The
  // bitmap one is offered nothing twice, as the cancel in between stored no path, then bmp, then
  // the file that failed to load. The last firmware picker still gets firmware, so the two
  // memories are separate.
  EXPECT_EQ(view.offeredPaths, (std::vector<std::string>{"", missing, firmware, "", "", bmp,
                                                         dir.File("not-there.bmp"), firmware}));
  // The firmware's picker lists resource.bin first, the pictures' pickers *.bmp.
  const std::string firmwareChoices = "Mobiblu firmware file (resource.bin); All files (*.*)";
  const std::string bitmapChoices = "64x48 24-bits Bitmap file (*.bmp); All files (*.*)";
  EXPECT_EQ(
      view.offeredFilters,
      (std::vector<std::string>{firmwareChoices, firmwareChoices, firmwareChoices, bitmapChoices,
                                bitmapChoices, bitmapChoices, bitmapChoices, firmwareChoices}));
}

TEST_F(Editor, ACancelledPickerKeepsItsRememberedPath) {
  // Pick, cancel, pick: the third picker starts from the first choice, for each picker.
  Load(firmware);
  view.picks.push_back({std::nullopt, {}});
  editor.OnLoadFirmware();
  view.picks.push_back({std::nullopt, {}});
  editor.OnLoadFirmware();
  EXPECT_EQ(editor.FirmwarePath(), firmware);

  const std::string bmp = Bitmap("k.bmp", test::PatternFrame(9));
  Replace(300, bmp);
  view.picks.push_back({std::nullopt, {}});
  editor.OnReplaceFrame(310);
  view.picks.push_back({std::nullopt, {}});
  editor.OnReplaceFrame(310);
  EXPECT_EQ(editor.BitmapPath(), bmp);
  // The second and third entries are both firmware and the last two both bmp: a cancel neither
  // clears the path nor replaces it with an empty one.
  EXPECT_EQ(view.offeredPaths, (std::vector<std::string>{"", firmware, firmware, "", bmp, bmp}));
}

TEST_F(Editor, APictureThatWouldForgeAMarkerPairIsRefusedLikeABadBitmap) {
  // Where the image lacks slot 312's pair, a picture with DE DE at its place would make one.
  const FrameSlot& slot = *FindFrameSlot(312);
  // Breaks the second byte of the pair in original as well as on disk, so the final comparison is
  // against exactly what was loaded.
  original[slot.markerOffset + 1] = 0x00;
  test::WriteFileBytes(firmware, original);
  Load(firmware);
  view.TakeCalls();
  PackedFrame forging = test::PatternFrame(10);
  // markerOffset counts from the start of the file, while the picture starts at frameOffset, so
  // the difference is the pair's index within the picture.
  const size_t at = slot.markerOffset - slot.frameOffset;
  forging[at] = forging[at + 1] = MARKER_BYTE;
  Replace(312, Bitmap("forge.bmp", forging));
  EXPECT_EQ(view.TakeCalls(), (std::vector<std::string>{PICK_BITMAP, BAD_BITMAP}));
  EXPECT_EQ(editor.Image()->bytes, original);
}

TEST_F(Editor, ReloadWithoutSavingShowsTheFilesFrameAgain) {
  Load(firmware);
  // A copy, because the replacement and the reload both overwrite this map entry.
  const FramePreview fromFile = view.previews[320];
  Replace(320, Bitmap("c.bmp", test::PatternFrame(3)));
  EXPECT_EQ(view.previews[320], DecodeFrame(test::PatternFrame(3)));
  Load(firmware);
  EXPECT_EQ(view.previews[320], fromFile);
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
}

TEST_F(Editor, ReplacingSlot311KeepsItsMarkerAndSurvivesSaveAndReload) {
  Load(firmware);
  const PackedFrame picture = test::PatternFrame(4);
  Replace(311, Bitmap("d.bmp", picture));
  view.TakeCalls();
  EXPECT_EQ(test::ReadFileBytes(firmware), original) << "the file changes only on save";
  editor.OnSaveFirmware();
  EXPECT_TRUE(view.TakeCalls().empty());

  const auto saved = test::ReadFileBytes(firmware);
  // The pair lies inside the frame's span, at 3206209 - 3206158 = 51 bytes from its start, and
  // must still be there after the picture is written around it.
  EXPECT_EQ(saved[3206209], 0xDE);
  EXPECT_EQ(saved[3206210], 0xDE);
  // Exactly the frame's 384 positions changed where the picture differs.
  size_t changedOutside = 0;
  // The span is 386 bytes, 384 of picture and 2 of marker, covering 3206158 to 3206543. Positions
  // outside it must match the original; the picture itself is checked by the reload below.
  for (size_t p = 0; p < FIRMWARE_SIZE; ++p)
    if ((p < 3206158 || p >= 3206158 + 386) && saved[p] != original[p]) ++changedOutside;
  EXPECT_EQ(changedOutside, 0u);

  Load(firmware);
  EXPECT_EQ(view.previews[311], DecodeFrame(picture));
}

TEST_F(Editor, ReplacingTwiceKeepsTheSecond) {
  Load(firmware);
  Replace(326, Bitmap("e.bmp", test::PatternFrame(5)));
  Replace(326, Bitmap("f.bmp", test::PatternFrame(6)));
  editor.OnSaveFirmware();
  auto saved = LoadFirmware(firmware);
  ASSERT_TRUE(saved);
  EXPECT_EQ(ReadFrame(*saved, *FindFrameSlot(326)), test::PatternFrame(6));
}

TEST_F(Editor, RefusedBitmapLeavesTheImage) {
  Load(firmware);
  view.TakeCalls();
  const std::string wrong = dir.File("wrong.bmp");
  // A bitmap of 32 bits per pixel, where the picker asks for 24.
  test::WriteFileBytes(wrong, test::BitmapBuilder({.bitCount = 32}).Bytes());
  Replace(300, wrong);
  EXPECT_EQ(view.TakeCalls(), (std::vector<std::string>{PICK_BITMAP, BAD_BITMAP}));
  EXPECT_EQ(editor.Image()->bytes, original);
}

TEST_F(Editor, SaveWithNoEditsRewritesTheSameBytes) {
  Load(firmware);
  editor.OnSaveFirmware();
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"resource.bin"});
}

TEST_F(Editor, FailedSaveShowsItsMessageAndCanBeRepeated) {
  Load(firmware);
  Replace(300, Bitmap("g.bmp", test::PatternFrame(7)));
  view.TakeCalls();
  {
    // While holder lives, the save cannot get at the file; the end of the block releases it so
    // that the second save can succeed.
    auto holder = platform::ExclusiveFile::Open(firmware);
    ASSERT_TRUE(holder);
    editor.OnSaveFirmware();
    EXPECT_EQ(view.TakeCalls(), std::vector<std::string>{SAVE_FAILED});
  }
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  // No new replacement is needed: the failed save left the edit in the image.
  editor.OnSaveFirmware();
  EXPECT_TRUE(view.TakeCalls().empty());
  auto saved = LoadFirmware(firmware);
  ASSERT_TRUE(saved);
  EXPECT_EQ(ReadFrame(*saved, test::SLOT_ROWS[0]), test::PatternFrame(7));
}

TEST_F(Editor, QuitAndClose) {
  editor.OnClose();
  EXPECT_EQ(view.TakeCalls(), std::vector<std::string>{"Close"});
  Load(firmware);
  view.TakeCalls();
  editor.OnQuit();
  EXPECT_EQ(view.TakeCalls(), std::vector<std::string>{"Close"});
  // Quit also drops the loaded image, besides closing the window.
  EXPECT_FALSE(editor.HasImage());
}

TEST_F(Editor, CommandsArrivingWhileAPickerIsOpenAreIgnored) {
  Load(firmware);
  view.TakeCalls();
  const std::string bmp = Bitmap("h.bmp", test::PatternFrame(8));
  // While the bitmap picker is open the user clicks Quit, the close box, Load, Save and
  // another frame: none of them runs, and the first command then completes.
  view.picks.push_back({bmp, [&] {
                          // These run inside the PickFile call made by OnReplaceFrame(300). No
                          // further answers are queued, so a nested load or replace that got as
                          // far as its picker would fail the test as an unexpected picker.
                          editor.OnQuit();
                          editor.OnClose();
                          editor.OnLoadFirmware();
                          editor.OnSaveFirmware();
                          editor.OnReplaceFrame(310);
                        }});
  editor.OnReplaceFrame(300);
  // No Close, no second PickFile and no message: only the outer command left a trace.
  EXPECT_EQ(view.TakeCalls(), (std::vector<std::string>{PICK_BITMAP, "Preview 300"}));
  ASSERT_TRUE(editor.HasImage());
  EXPECT_EQ(ReadFrame(*editor.Image(), test::SLOT_ROWS[0]), test::PatternFrame(8));
  EXPECT_EQ(test::ReadFileBytes(firmware), original);
  // And commands run again afterwards.
  editor.OnQuit();
  EXPECT_EQ(view.TakeCalls(), std::vector<std::string>{"Close"});
}

}  // namespace
