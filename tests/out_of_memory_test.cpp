// Lack of memory: a load or an import that cannot get its buffer fails as any refused one
// does, and the editor stays usable. The program's own operator new is replaced here so a
// test can make large allocations fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "bitmap/bitmap_import.h"
#include "files/bitmap_file.h"
#include "files/firmware_file.h"
#include "firmware/frame_slots.h"
#include "test_support.h"
#include "ui/firmware_editor.h"

namespace {
// Allocations of at least this many bytes fail while a test says so.
size_t g_failFrom = SIZE_MAX;
}  // namespace

void* operator new(size_t size) {
  if (size >= g_failFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

class FailingLargeAllocations {
 public:
  explicit FailingLargeAllocations(size_t from) { g_failFrom = from; }
  ~FailingLargeAllocations() { g_failFrom = SIZE_MAX; }
};

class MessageView : public EditorView {
 public:
  std::optional<std::string> answer;
  std::vector<std::string> messages;
  std::optional<std::string> PickFile(const FileFilter&, const std::string&) override {
    return answer;
  }
  void ShowMessage(const char* text) override { messages.push_back(text); }
  void SetSlotPreview(uint32_t, const FramePreview&) override {}
  void EnableControl(uint32_t) override {}
  void CloseDialog() override {}
};

class OutOfMemory : public test::FirmwareFolderTest {};

TEST_F(OutOfMemory, ALoadThatCannotGetItsBufferIsRefused) {
  std::string why;
  {
    FailingLargeAllocations failing(1 << 20);
    EXPECT_FALSE(test::Said(LoadFirmware(firmware), why));
  }
  EXPECT_EQ(why, "not enough memory to read it");
  EXPECT_TRUE(LoadFirmware(firmware)) << "the file stays loadable";
}

TEST_F(OutOfMemory, AnImportThatCannotGetItsBufferIsRefused) {
  const std::string bmp = Bitmap("a.bmp", test::PatternFrame(1));
  std::string why;
  {
    FailingLargeAllocations failing(4096);
    EXPECT_FALSE(test::Said(ImportBitmap(bmp), why));
  }
  EXPECT_EQ(why, "not enough memory to read it");
  EXPECT_EQ(ImportBitmap(bmp), test::PatternFrame(1));
}

TEST_F(OutOfMemory, TheEditorShowsItsMessagesAndKeepsItsImage) {
  MessageView view;
  FirmwareEditor editor(view);
  view.answer = firmware;
  editor.OnLoadFirmware();
  ASSERT_TRUE(editor.HasImage());
  {
    FailingLargeAllocations failing(1 << 20);
    editor.OnLoadFirmware();
  }
  view.answer = Bitmap("b.bmp", test::PatternFrame(2));
  {
    FailingLargeAllocations failing(4096);
    editor.OnReplaceFrame(300);
  }
  EXPECT_EQ(view.messages, (std::vector<std::string>{MSG_BAD_FIRMWARE, MSG_BAD_BITMAP}));
  ASSERT_TRUE(editor.HasImage());
  EXPECT_EQ(editor.Image()->bytes, original);
  // With memory back, the same commands work.
  editor.OnReplaceFrame(300);
  EXPECT_EQ(ReadFrame(*editor.Image(), test::SLOT_ROWS[0]), test::PatternFrame(2));
  EXPECT_EQ(view.messages.size(), 2u);
}

}  // namespace
