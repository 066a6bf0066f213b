// The style file (".vzst"): the whole set of styles and watermarks of a
// window, as typed values without a header: the count of styles, each
// style's values by position, the count of watermarks, then each watermark's
// class name and values.
#pragma once

#include <QString>
#include <functional>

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

// Reads a frame: the styles take their values by position, and every stored
// watermark is created by its class name, appended through AddWatermark (which
// puts it into the watermark list and gives it its change event) and then
// reads its values. Values are applied while they are read. The first error
// ends the reading quietly; whatever was read before it stays applied.
// Returns false when the reading ended early.
bool ReadStyleFile(TReader& Reader, TvgListBox& Styles, const std::function<void(TvgActionItem*)>& AddWatermark);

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
// EStreamError when the file cannot be opened; errors in its content end the
// loading quietly. Returns false when the loading ended early.
bool LoadStyleFile(const TStyleLists& Lists, const QString& FileName);

// "Save..." and "Load...": ask for the file through the window's dialogs,
// then save or load it. A file that cannot be written or opened is reported
// in a message box over Window.
void btnSaveClick(const TStyleLists& Lists, TFileDialogs& Dialogs, QWidget* Window);
void btnLoadClick(const TStyleLists& Lists, TFileDialogs& Dialogs, QWidget* Window);

// Connects a window's "Save..." and "Load..." buttons; Dialogs gives the
// window's dialogs of the moment.
void InstallStyleFile(const TStyleLists& Lists, QAbstractButton* Save, QAbstractButton* Load,
                      const std::function<TFileDialogs&()>& Dialogs, QWidget* Window);
