// Dates and times as day counts: 30 December 1899 is day 0, the fraction of
// a day is the time of day. A date before day 0 keeps its time as a
// positive fraction (-1.25 is 29 December 1899, 06:00).
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;

// The program's date and time settings; "/" prints as DateSeparator and
// ":" as TimeSeparator. They never change while the program runs.
struct TDateFormatSettings {
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "d/m/y";
  std::string LongDateFormat = "dd\" \"mmmm\" \"yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
};

const TDateFormatSettings& DefaultFormatSettings();

bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);

// False (and Value untouched) for a date outside 1/1/1 .. 31/12/9999 or a
// time outside 0:00:00.000 .. 23:59:59.999.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value);
bool TryEncodeTime(int Hour, int Minute, int Second, int MilliSecond, TDateTime& Value);
bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                       int MilliSecond, TDateTime& Value);
// As the Try forms; EConvertError for an invalid date or time.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                         int MilliSecond);

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MilliSecond);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime Value);

// Local time of a file's last modification; false when the file cannot be
// examined.
bool FileModificationDate(const std::string& FileName, TDateTime& Value);
// Seconds since 1970-01-01 00:00 in local time to a date-time.
TDateTime UnixTimeToLocalDateTime(std::int64_t Seconds);

// Tokens: d dd ddd dddd ddddd (short date) dddddd (long date), m mm mmm mmmm
// (m right after an hour means minutes), y yy (two-digit year) yyy yyyy
// (four-digit year), h hh, n nn, s ss, z zzz, t (short time) tt (long time),
// c (short date and long time), am/pm a/p (12-hour clock), "/" date
// separator, ":" time separator, "..." and '...' literal text. Everything
// else is copied. Letters are matched ignoring case.
std::string FormatDateTime(const std::string& Format, TDateTime Value,
                           const TDateFormatSettings& Settings = DefaultFormatSettings());
