// The help texts of the command line: the top level's and each command's.
#include "tools/cli/help.h"

#include "firmware/firmware_image.h"
#include "tools/cli/conversion_options.h"
#include "tools/cli/effect_requests.h"

namespace cli {
namespace {

// This must stay above the texts that append it. The constants of one source file are initialised
// in the order they are defined, so a text placed higher would join a string not yet built. Status
// 3 exists because SavePictures writes the original and the firmware before the sheet and the
// GIFs: when a later write fails, the earlier ones stand and can only be reported. The doubled
// backslash is deliberate: the reader sees a backslash and an n between a and b, not a line break.
const std::string EXIT_STATUS_HELP =
    "Exit status: 0 done; 1 refused, and FIRMWARE and every file named on the command line\n"
    "are as they were; 2 a usage error, nothing read or written; 3 done only in part: what\n"
    "was written is said on stderr (a listing that could not be written after a save, a\n"
    "sheet that could not be written after one); 128 + N killed by signal N, each file\n"
    "named saying whether it was written or is as it was. Messages are one line each, on\n"
    "stderr; a name or value that holds a character that does not print is shown in\n"
    "double quotes with C's escapes (\"a\\nb\"), and a long one cut in the middle:\n"
    "\"AAAA…AAAA\" (100000 bytes).\n";

// Neighbouring literals are joined by the compiler, but a + needs a std::string on one side, which
// is why FIRMWARE_RELEASE is converted before the text around it is added. The release then
// follows the constant, while the command list is typed by hand: a command added to HelpOf needs
// its line here too. The ellipsis after NAME=PICTURE is one column wide but several bytes in
// UTF-8, so columns lined up by byte count come out wrong on that line.
const std::string USAGE =
    "usage: quorvane-cli COMMAND ...\n"
    "       quorvane-cli --version\n"
    "\n"
    "Reads and changes the boot logo and the start and quit animation frames in the\n"
    "player's firmware resource file, resource.bin of release " +
    std::string(FIRMWARE_RELEASE) +
    ".\n"
    "\n"
    "commands:\n"
    "  info FIRMWARE              whether the file is the accepted release; its pictures\n"
    "  export FIRMWARE DIR        the fifteen pictures as BMPs, a sheet and two animations\n"
    "  import FIRMWARE NAME=PICTURE…  replaces pictures (PNG, JPEG, GIF, BMP, WebP, HEIC,\n"
    "                             AVIF)\n"
    "  convert PICTURE OUT        a picture as the player will show it: OUT.bmp or OUT.png;\n"
    "                             an animation's preview: OUT.gif\n"
    "  restore FIRMWARE [FROM]    the original's pictures back, from FIRMWARE.orig (kept by\n"
    "                             the first import in place) or FROM\n"
    "  help [COMMAND]             this text, or more of one command\n"
    "\n"
    "'quorvane-cli COMMAND --help' tells more of each. After '--', every argument is a\n"
    "file, even one that begins with '-'; an option's value that begins with '-' is given\n"
    "as --option=VALUE.\n" +
    EXIT_STATUS_HELP;

// The byte count is typed into the text, unlike the release, so a change of FIRMWARE_SIZE has to
// be made here by hand. What is said of FIRMWARE.orig has to agree with the checks in
// ReadOriginal, since SavePictures refuses an in-place save over an original that fails them. This
// text gives its own two exit statuses instead of appending EXIT_STATUS_HELP, because the question
// it answers is only whether the file is accepted.
const std::string INFO_HELP =
    "usage: quorvane-cli info FIRMWARE\n"
    "\n"
    "Tells whether FIRMWARE is the accepted release (3,294,102 bytes, beginning with the\n"
    "version text of " +
    std::string(FIRMWARE_RELEASE) +
    ") and, if not, why. For an accepted file, tells whether a\n"
    "save could replace it now, whether its original is kept beside it as FIRMWARE.orig\n"
    "(a file of its own, of the accepted release, that 'restore FIRMWARE' gives back; a\n"
    "link, a folder or anything else there refuses an import in place until it is moved\n"
    "away), and lists the fifteen pictures: name, the dialog's control id, offset,\n"
    "whether its marker pair is present, and how many pixels are lit.\n"
    "The file is opened for reading only. Exit status 0 when accepted, 1 when not.\n";

// The counts have to add up wherever pictures are listed: boot, six start frames and eight quit
// frames make 1 + 6 + 8 = 15. The scale multiplies both sides, so --scale 8 turns a 64 x 48
// picture into 512 x 384. The sizes and the sheet's enlargement are written out by hand and do not
// follow any constant, so they need an edit here when the drawing changes.
const std::string EXPORT_HELP =
    "usage: quorvane-cli export FIRMWARE DIR [--scale N]\n"
    "\n"
    "Writes into DIR (made if missing) the fifteen pictures as 64 x 48, 24-bit BMPs, light\n"
    "blue on black as the dialog shows them: boot.bmp, start-1.bmp to start-6.bmp and\n"
    "quit-1.bmp to quit-8.bmp; sheet.png with all of them laid out as in the dialog, each\n"
    "named under it, four times larger; and start.gif and quit.gif, the two animations,\n"
    "looping. --scale N (1 to 8) writes every one of them N times larger, to look at; the\n"
    "BMPs are then no longer the dialog's size.\n"
    "Each file is written whole under a temporary name and then renamed, so a file or link\n"
    "of that name in DIR is replaced (a link is never followed); a folder, device or pipe\n"
    "at one of the names stops the export before anything is written, and so does a name\n"
    "that is FIRMWARE. The first failure stops the export. FIRMWARE is only read.\n"
    "\n" +
    EXIT_STATUS_HELP;

// The passage given to Paragraph has no line breaks of its own, because DialogRuleUnless() inserts
// words whose length is not known here; the other lines are broken by hand. These helpers run
// while this file's constants are initialised, not when help is asked for, so they must not rely
// on a run-time initialised global of another source file, whose turn may come later. The promises
// about refusal, the kept original and the lock describe SavePictures and have to change with it.
// The control ids match the names in number: 310 to 315 are six, 320 to 327 eight.
const std::string IMPORT_HELP =
    "usage: quorvane-cli import FIRMWARE NAME=PICTURE [NAME=PICTURE ...] [options]\n"
    "\n"
    "Replaces the named pictures of FIRMWARE. NAME is boot, start-1 to start-6, quit-1 to\n"
    "quit-8, or the dialog's control id (300, 310 to 315, 320 to 327); or start or quit, the\n"
    "whole animation, from one animated GIF or a comma-separated list of pictures. With as\n"
    "many frames as the animation has, they go in order; with another count, frames are\n"
    "picked evenly from first to last, and the choice is shown.\n"
    "\n"
    "PICTURE may be text:WORDS, the words drawn in a bitmap font (see --font); for start\n"
    "and quit, an effect that makes the whole animation: start=type:Hello,\n"
    "quit=scroll:'Bye Jane' --through, quit=fade-out:boot (see effects below).\n"
    "PICTURE may also be an accepted firmware file: NAME=OTHER.bin takes that picture from\n"
    "it, start=OTHER.bin and quit=OTHER.bin the animation, and all=OTHER.bin all fifteen,\n"
    "so 'import resource.bin all=resource.bin.orig' gives back the original, as 'restore\n"
    "resource.bin' does. Only pictures are taken from such a file: conversion options do\n"
    "nothing to them (a warning says so), and where it differs from FIRMWARE in more than\n"
    "its pictures, a note says that only they were taken.\n"
    "\n" +
    Paragraph("A 64 x 48, 24-bit BMP is read by the dialog's rule " + DialogRuleUnless() +
              " (a fit leaves it as it is, and words are drawn over it after): a pixel is lit "
              "when its blue is 127 or more. Any other PNG, JPEG or WebP (turned upright as its "
              "EXIF orientation says), GIF, BMP, HEIC or AVIF is converted. Pictures are only "
              "read, as a stream: a picture of any size costs a few megabytes.") +
    "\n"
    "Conversion options written before the first NAME=PICTURE apply to every picture;\n"
    "those written after a NAME=PICTURE, up to the next or the end, are that one's own and\n"
    "win: '--fit cover boot=logo.png --invert start=anim.gif' covers both and inverts the\n"
    "logo alone.\n"
    "\n"
    "All or nothing: if any picture is refused, FIRMWARE is not touched. Before the first\n"
    "change in place, the original is kept beside it as FIRMWARE.orig (never replacing one\n"
    "that is there; one that is not a file of its own of the accepted release refuses the\n"
    "import: move it away, or give --no-backup). FIRMWARE is held locked from its reading\n"
    "to its replacement, which is done in one step, never half-written; the new file keeps\n"
    "the old one's mode and extended attributes, and its owner and group where this user may\n"
    "give them (root may; a note says when they changed). Interrupted (Ctrl-C, SIGTERM,\n"
    "SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU), it says of each file whether it was\n"
    "written or is as it was. No output may be an input.\n"
    "\n"
    "options:\n"
    "  -o OUT, --output OUT  write the result to OUT and leave FIRMWARE as it is\n"
    "  --dry-run             read and convert everything, check everything a save checks,\n"
    "                        say what would change, write nothing to FIRMWARE\n"
    "  --sheet PATH          also write a PNG sheet of the result's fifteen pictures\n"
    "  --gifs DIR            also write start.gif and quit.gif of the result into DIR (made\n"
    "                        if missing), playing at the player's pace\n"
    "  --no-backup           do not keep the original as FIRMWARE.orig\n" +
    ConversionHelp() + EffectHelp() + "\n" + EXIT_STATUS_HELP;

// The option texts come from the same two functions as in the import help, so an option reworded
// there changes in both commands at once. The two usage lines are separate because a bare PICTURE
// gives its own frames, while start= or quit= first fits them to that animation, picking frames
// where the count differs. With no --scale a .png preview is 4 x 64 by 4 x 48, or 256 x 192; a
// .gif stays at 64 x 48 so that it can be imported again.
const std::string CONVERT_HELP =
    "usage: quorvane-cli convert PICTURE OUT [--scale N] [options]\n"
    "       quorvane-cli convert start=PICTURE|quit=PICTURE OUT.gif [--scale N] [options]\n"
    "\n"
    "Converts PICTURE (PNG, JPEG, GIF, BMP, WebP, HEIC or AVIF; an animation's first\n"
    "frame) as import would, and writes the frame: OUT ending in .bmp, a 64 x 48, 24-bit\n"
    "BMP, light blue on black, that the dialog accepts and that imports to exactly this\n"
    "frame; OUT ending in .png, a preview four times larger (--scale N, 1 to 8: N times).\n"
    "OUT may not be PICTURE; a file or a link at OUT is replaced, a link never followed.\n"
    "OUT ending in .gif is an animated preview, looping at the player's pace (100 ms a\n"
    "frame): of every frame of PICTURE, or with PICTURE written start=... or quit=..., of\n"
    "that animation as import would make it (a list, frames picked, an effect):\n"
    "'convert quit=scroll:Bye --through bye.gif'. It is the player's size, and imports\n"
    "back to the same frames; --scale N (1 to 8) writes it N times larger, to look at.\n"
    "\n" +
    ConversionHelp() + EffectHelp() + "\n" + EXIT_STATUS_HELP;

// No conversion options are listed, since the pictures are copied bit for bit from a firmware file
// and such options would do nothing. The byte for byte promise rests on two things: all fifteen
// pictures come from the original, and SavePictures refuses a result that differs from FIRMWARE
// outside its pictures. It therefore holds for a firmware's own original, but not for a FROM that
// differs elsewhere, where a note is printed instead.
const std::string RESTORE_HELP =
    "usage: quorvane-cli restore FIRMWARE [FROM] [options]\n"
    "\n"
    "Gives FIRMWARE back the fifteen pictures of its original: of FIRMWARE.orig, which the\n"
    "first import in place keeps, or of FROM, an accepted firmware file. The rest of\n"
    "FIRMWARE stays as it is, so restoring from its own original gives back that original\n"
    "byte for byte. FIRMWARE.orig is restored from only when it is a file of its own (not a\n"
    "link, nor one of several names) of the accepted release. The same checks, lock and\n"
    "one-step save as import: it is 'import FIRMWARE all=FROM'.\n"
    "\n"
    "options:\n"
    "  -o OUT, --output OUT  write the result to OUT and leave FIRMWARE as it is\n"
    "  --dry-run             check everything a save checks, say what would change, write\n"
    "                        nothing to FIRMWARE\n"
    "  --sheet PATH          also write a PNG sheet of the result's fifteen pictures\n"
    "  --no-backup           with FROM, do not keep FIRMWARE as FIRMWARE.orig first\n"
    "\n" +
    EXIT_STATUS_HELP;

}  // namespace

// The match is exact and case-sensitive: "import" finds its text, "Import" finds none. The caller
// gets a copy, so it may change or keep the string without touching the constants. Call this only
// once the program is running, since an initialiser in another source file could reach it before
// the texts are built.
std::optional<std::string> HelpOf(const std::string& command) {
  if (command.empty()) return USAGE;
  if (command == "info") return INFO_HELP;
  if (command == "export") return EXPORT_HELP;
  if (command == "import") return IMPORT_HELP;
  if (command == "convert") return CONVERT_HELP;
  if (command == "restore") return RESTORE_HELP;
  // An empty optional, not an empty string, lets the caller tell an unknown command from one that
  // has a text.
  return std::nullopt;
}

}  // namespace cli
