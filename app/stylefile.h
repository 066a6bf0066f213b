// The style file (".vzst"): the whole set of styles and watermarks of a
// window, as typed values without a header: the count of styles, each
// style's values by position, the count of watermarks, then each watermark's
// class name and values.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <string>

#include "vg_streams.h"

class QAbstractButton;
class QWidget;
class TFileDialogs;
class TvgActionItem;
class TvgListBox;
class TWriter;
class TReader;

inline constexpr const char* KStyleFileFilter = "Lumirex styles|*.vzst";
inline constexpr const char* KStyleFileExt = "vzst";

// True for the names of the ten item classes: the eight styles and the two
// watermarks.
bool IsItemClassName(const std::string& Name);

// The frame, written through the items' own SaveToWriter.
void WriteStyleFile(TWriter& Writer, const TvgListBox& Styles, const TvgListBox& Watermarks);

// A style file that is not loaded. The text follows the file's name in a
// sentence: "is not a style file", "is damaged at byte 12", "cannot be
// loaded: a style file may hold at most 256 watermarks".
class EStyleFileRefused : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Reads a frame: the styles take their values by position, and every stored
// watermark is created by its class name and appended through AddWatermark
// (which puts it into the watermark list and gives it its change event). The
// whole frame is read and checked before anything is applied: a file that is
// damaged, or asks for more than a style file may hold (KMaxStoredWatermarks
// and the other limits of wactions.h), is refused with EStyleFileRefused and
// changes nothing.
void ReadStyleFile(TReader& Reader, TvgListBox& Styles, const std::function<void(TvgActionItem*)>& AddWatermark);

// The styles and watermarks that a style file holds: the window's two lists,
// and how a watermark read from a file joins the second one.
struct TStyleLists {
  TvgListBox* Styles = nullptr;
  TvgListBox* Watermarks = nullptr;
  std::function<void(TvgActionItem*)> AddWatermark;
};

// Saves the styles and watermarks to FileName. The file is written
// under a temporary name in the same folder, every write and its flush to the
// disk checked, and renamed over FileName only when complete, so a failed
// save (a full disk) leaves an existing file byte for byte as it was. Throws
// EStreamError naming the file and the cause when it cannot be written.
void SaveStyleFile(const TStyleLists& Lists, const QString& FileName);
// Loads FileName into the lists (appending its watermarks). Throws
// EStreamError naming the file when it cannot be opened, is not a style file,
// is damaged (naming the byte) or asks for more than a style file may hold
// (naming the limit); the lists are then left as they were.
void LoadStyleFile(const TStyleLists& Lists, const QString& FileName);

// Loads FileName into the lists as LoadStyleFile does, but a piece at a
// time so that the window keeps answering: the file is read and checked,
// then its watermarks' panels join the list a few at a time, then the styles
// take their values. A load not done by its first piece shows a box with
// its progress and "Cancel" over Window, which takes no input until the load
// ends; "Cancel" leaves the lists as they were. A file that cannot be
// opened or is refused is reported in a message box over Window (the lists
// left as they were). The load is a child of Window while it runs, so it
// goes with the window. Returns false, starting nothing, while another load
// is under way in Window (its box comes to the front).
bool StartStyleFileLoad(const TStyleLists& Lists, const QString& FileName, QWidget* Window);
// Whether a load started by StartStyleFileLoad is under way in Window.
bool StyleFileLoading(const QWidget* Window);
// How long a piece of a load may run before the window's events have their
// turn: 40 ms, and at least one item (a style, a watermark) whatever the
// time; 0 makes every piece one item.
void SetStyleFileLoadPiece(std::chrono::milliseconds Piece);

// "Save..." and "Load...": ask for the file through the window's dialogs,
// then save or load it (a load through StartStyleFileLoad). While a load is
// under way neither asks anything. A file that cannot be written or loaded
// is reported in a message box over Window.
void btnSaveClick(const TStyleLists& Lists, TFileDialogs& Dialogs, QWidget* Window);
void btnLoadClick(const TStyleLists& Lists, TFileDialogs& Dialogs, QWidget* Window);

// Connects a window's "Save..." and "Load..." buttons; Dialogs gives the
// window's dialogs of the moment.
void InstallStyleFile(const TStyleLists& Lists, QAbstractButton* Save, QAbstractButton* Load,
                      const std::function<TFileDialogs&()>& Dialogs, QWidget* Window);
