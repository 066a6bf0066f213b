/*
 * Converts between calendar dates, times of day and TDateTime day counts, and formats such values
 * as text. Encoding goes through DaysFromYearOne and subtracts DateDelta. Decoding goes the other
 * way: SplitDateTime splits a value into a signed whole day and the milliseconds of that day, and
 * DaysToDate adds DateDelta back. FormatDateTime hands the format to FormatInto, which decodes the
 * value once, walks the format token by token, and recurses into the settings' own formats for the
 * composite tokens. The name tables and the settings from DefaultFormatSettings are read-only
 * state shared by all callers.
 */
#include "vg_datetime.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>

#include "vg_errors.h"

namespace {

constexpr std::int64_t MSecsPerDay = 86400000;
// Days from 1 January of year 1 (day 1) to 31 December 1899 (day 693594):
// counted so, 30 December 1899 is day 0.
constexpr std::int64_t DateDelta = 693594;

// Indexed by month minus one; the day tables are indexed by FormatInto's WeekDay, where 0 is
// Sunday.
const char* const ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[12] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
const char* const ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Days since 31 December of year 0 (1 January of year 1 is day 1).
std::int64_t DaysFromYearOne(int Year, int Month, int Day) {
  std::int64_t Days = Day;
  for (int M = 1; M < Month; ++M) Days += DaysInMonth(Year, M);
  // Adds 365 days plus the Gregorian leap days for each earlier year; 1 January 1900 gives 1 +
  // 693135 + 474 - 18 + 4 = 693596.
  const std::int64_t Y = Year - 1;
  return Days + Y * 365 + Y / 4 - Y / 100 + Y / 400;
}

void DaysToDate(std::int64_t Days, int& Year, int& Month, int& Day) {
  // Days counted as DaysFromYearOne does; 400 years have 146097 days.
  Days -= 1;
  // Before day 1 there is no date, so all three fields are 0; FormatInto skips month names for
  // month 0.
  if (Days < 0) {
    Year = 0;
    Month = 0;
    Day = 0;
    return;
  }
  // Example: day 693594 becomes 693593 after the shift. Four 400-year cycles give 1601, leaving
  // 109205; two centuries give 1801, leaving 36157; 24 four-year blocks give 1897, leaving 1093;
  // two years give 1899, leaving 363. The month loop turns 363 into 30 December.
  std::int64_t Y = 1;
  Y += 400 * (Days / 146097);
  Days %= 146097;
  std::int64_t C = Days / 36524;
  if (C == 4) C = 3;  // the last day of a 400-year cycle
  Y += 100 * C;
  Days -= C * 36524;
  Y += 4 * (Days / 1461);
  Days %= 1461;
  std::int64_t A = Days / 365;
  if (A == 4) A = 3;  // the last day of a leap cycle
  Y += A;
  Days -= A * 365;
  Year = static_cast<int>(Y);
  Month = 1;
  while (Days >= DaysInMonth(Year, Month)) {
    Days -= DaysInMonth(Year, Month);
    ++Month;
  }
  Day = static_cast<int>(Days) + 1;
}

// Milliseconds of a date-time, split into a signed day and a time of day.
void SplitDateTime(TDateTime Value, std::int64_t& Day, std::int64_t& MSec) {
  // Non-finite values and values beyond 1e10 days decode as day 0 at midnight; the bound also
  // keeps the millisecond count well inside 64 bits.
  if (!std::isfinite(Value) || std::fabs(Value) > 1e10) {
    Day = 0;
    MSec = 0;
    return;
  }
  const std::int64_t All = std::llround(Value * static_cast<double>(MSecsPerDay));
  // Day is divided toward zero and MSec is taken from the magnitude: -1.25 is -108000000 ms,
  // giving day -1 at 21600000 ms (06:00). A value between -1 and 0 falls on day 0.
  Day = All / MSecsPerDay;  // toward zero
  MSec = (All < 0 ? -All : All) % MSecsPerDay;
}

// Pads the magnitude with zeros and puts the sign before them: 5 with two digits gives "05", -5
// with three gives "-005". Longer numbers are never cut.
void AppendNumber(std::string& Out, long Value, int Digits) {
  std::string Text = std::to_string(Value < 0 ? -Value : Value);
  if (Value < 0) Out += '-';
  for (int I = static_cast<int>(Text.size()); I < Digits; ++I) Out += '0';
  Out += Text;
}

char Upper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }

bool StartsWithNoCase(const std::string& S, std::size_t Pos, const char* Word) {
  for (std::size_t I = 0; Word[I]; ++I) {
    if (Pos + I >= S.size() || Upper(S[Pos + I]) != Upper(Word[I])) return false;
  }
  return true;
}

// Checked once per format level, so an hour token that comes before the marker is already printed
// on the 12-hour clock. An unclosed quote hides the rest of the format.
bool UsesTwelveHourClock(const std::string& Format) {
  char Quote = 0;
  for (std::size_t I = 0; I < Format.size(); ++I) {
    const char C = Format[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
      continue;
    }
    if (C == '"' || C == '\'') {
      Quote = C;
      continue;
    }
    if (StartsWithNoCase(Format, I, "am/pm") || StartsWithNoCase(Format, I, "a/p")) return true;
  }
  return false;
}

void FormatInto(std::string& Out, const std::string& Format, TDateTime Value,
                const TDateFormatSettings& Settings, int Depth) {
  std::int64_t DayNumber = 0;
  std::int64_t MSecOfDay = 0;
  SplitDateTime(Value, DayNumber, MSecOfDay);
  int Year = 0, Month = 0, Day = 0;
  DaysToDate(DayNumber + DateDelta, Year, Month, Day);
  const int Hour = static_cast<int>(MSecOfDay / 3600000);
  const int Minute = static_cast<int>(MSecOfDay / 60000 % 60);
  const int Second = static_cast<int>(MSecOfDay / 1000 % 60);
  const int MSec = static_cast<int>(MSecOfDay % 1000);
  const bool TwelveHour = UsesTwelveHourClock(Format);
  // Normalised to 0..6 even for negative day numbers: day 0 gives (-1 % 7 + 7) % 7 = 6, Saturday.
  int WeekDay = static_cast<int>(((DayNumber - 1) % 7 + 7) % 7);  // day 0 is a Saturday

  // Only letter tokens clear this flag. Separators, quoted text and copied characters leave it
  // set, so the mm in "hh:mm" prints minutes.
  bool AfterHour = false;
  std::size_t I = 0;
  while (I < Format.size()) {
    const char C = Format[I];
    const char U = Upper(C);
    std::size_t Count = 1;
    while (I + Count < Format.size() && Upper(Format[I + Count]) == U && U >= 'A' && U <= 'Z')
      ++Count;
    switch (U) {
      case '"':
      case '\'': {
        std::size_t End = Format.find(C, I + 1);
        if (End == std::string::npos) End = Format.size();
        Out.append(Format, I + 1, End - I - 1);
        I = End + 1;
        continue;
      }
      case '/':
        Out += Settings.DateSeparator;
        I += 1;
        continue;
      case ':':
        Out += Settings.TimeSeparator;
        I += 1;
        continue;
      case 'Y':
        if (Count <= 2) AppendNumber(Out, Year % 100, 2);
        else AppendNumber(Out, Year, 4);
        AfterHour = false;
        break;
      case 'M':
        if (AfterHour && Count <= 2) {
          AppendNumber(Out, Minute, static_cast<int>(Count));
        } else if (Count <= 2) {
          AppendNumber(Out, Month, static_cast<int>(Count));
        } else if (Month >= 1 && Month <= 12) {
          Out += (Count == 3 ? ShortMonthNames : LongMonthNames)[Month - 1];
          // Names consume at most four letters, so in mmmmm the fifth m starts a new token and
          // prints the month number.
          Count = std::min<std::size_t>(Count, 4);
        }
        AfterHour = false;
        break;
      case 'D':
        if (Count <= 2) {
          AppendNumber(Out, Day, static_cast<int>(Count));
        } else if (Count == 3) {
          Out += ShortDayNames[WeekDay];
        } else if (Count == 4) {
          Out += LongDayNames[WeekDay];
        } else if (Depth < 2) {
          Count = std::min<std::size_t>(Count, 6);
          FormatInto(Out, Count == 5 ? Settings.ShortDateFormat : Settings.LongDateFormat, Value,
                     Settings, Depth + 1);
        }
        AfterHour = false;
        break;
      case 'H': {
        int H = Hour;
        if (TwelveHour) {
          H = Hour % 12;
          if (H == 0) H = 12;
        }
        AppendNumber(Out, H, Count >= 2 ? 2 : 1);
        AfterHour = true;
        I += Count;
        continue;
      }
      case 'N':
        AppendNumber(Out, Minute, Count >= 2 ? 2 : 1);
        AfterHour = false;
        break;
      case 'S':
        AppendNumber(Out, Second, Count >= 2 ? 2 : 1);
        AfterHour = false;
        break;
      case 'Z':
        // zzz pads to three digits; z and zz print the milliseconds unpadded, so 45 ms prints
        // "45".
        AppendNumber(Out, MSec, Count >= 3 ? 3 : 1);
        AfterHour = false;
        break;
      case 'T':
        if (Depth < 2)
          FormatInto(Out, Count == 1 ? Settings.ShortTimeFormat : Settings.LongTimeFormat, Value,
                     Settings, Depth + 1);
        // At most two letters are consumed, so ttt prints the long time and then the short time.
        Count = std::min<std::size_t>(Count, 2);
        AfterHour = false;
        break;
      case 'C':
        if (Depth < 2) {
          FormatInto(Out, Settings.ShortDateFormat, Value, Settings, Depth + 1);
          // The time is appended only when the time of day is not exactly midnight.
          if (MSecOfDay != 0) {
            Out += ' ';
            FormatInto(Out, Settings.LongTimeFormat, Value, Settings, Depth + 1);
          }
        }
        Count = 1;
        AfterHour = false;
        break;
      case 'A':
        if (StartsWithNoCase(Format, I, "am/pm")) {
          const bool Pm = Hour >= 12;
          // Copies the format's own letters, so am/pm prints "am" or "pm" and AM/PM prints "AM" or
          // "PM".
          std::string Word = Format.substr(I + (Pm ? 3 : 0), 2);
          Out += Word;
          I += 5;
          continue;
        }
        if (StartsWithNoCase(Format, I, "a/p")) {
          Out += Format[I + (Hour >= 12 ? 2 : 0)];
          I += 3;
          continue;
        }
        Out += C;
        I += 1;
        continue;
      default:
        Out.append(Format, I, Count);
        break;
    }
    I += Count;
  }
}

}  // namespace

const TDateFormatSettings& DefaultFormatSettings() {
  static const TDateFormatSettings Settings;
  return Settings;
}

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int Year, int Month) {
  static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Days[Month - 1] + ((Month == 2 && IsLeapYear(Year)) ? 1 : 0);
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
      Day > DaysInMonth(Year, Month))
    return false;
  // Example: 1 January 1900 is 693596 - 693594 = 2.
  Value = static_cast<TDateTime>(DaysFromYearOne(Year, Month, Day) - DateDelta);
  return true;
}

bool TryEncodeTime(int Hour, int Minute, int Second, int MilliSecond, TDateTime& Value) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 ||
      MilliSecond < 0 || MilliSecond > 999)
    return false;
  const std::int64_t MSecs =
      Hour * 3600000LL + Minute * 60000LL + Second * 1000LL + MilliSecond;
  // Example: 12:00 is 43200000 / 86400000 = 0.5.
  Value = static_cast<TDateTime>(MSecs) / static_cast<TDateTime>(MSecsPerDay);
  return true;
}

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                       int MilliSecond, TDateTime& Value) {
  TDateTime Date = 0, Time = 0;
  if (!TryEncodeDate(Year, Month, Day, Date)) return false;
  if (!TryEncodeTime(Hour, Minute, Second, MilliSecond, Time)) return false;
  // Before day 0 the time is subtracted so that the fraction still counts forward from the start
  // of that day. For example, 28 December 1899 (-2) at 06:00 is -2.25, which SplitDateTime reads
  // back as day -2 at 06:00.
  Value = Date >= 0 ? Date + Time : Date - Time;
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime Value = 0;
  if (!TryEncodeDate(Year, Month, Day, Value)) throw EConvertError("Invalid date");
  return Value;
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond) {
  TDateTime Value = 0;
  if (!TryEncodeTime(Hour, Minute, Second, MilliSecond, Value))
    throw EConvertError("Invalid time");
  return Value;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                         int MilliSecond) {
  TDateTime Value = 0;
  if (!TryEncodeDateTime(Year, Month, Day, Hour, Minute, Second, MilliSecond, Value))
    throw EConvertError("Invalid date or time");
  return Value;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  std::int64_t DayNumber = 0, MSec = 0;
  SplitDateTime(Value, DayNumber, MSec);
  DaysToDate(DayNumber + DateDelta, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MilliSecond) {
  std::int64_t DayNumber = 0, MSec = 0;
  SplitDateTime(Value, DayNumber, MSec);
  Hour = static_cast<int>(MSec / 3600000);
  Minute = static_cast<int>(MSec / 60000 % 60);
  Second = static_cast<int>(MSec / 1000 % 60);
  MilliSecond = static_cast<int>(MSec % 1000);
}

int DayOfWeek(TDateTime Value) {
  std::int64_t DayNumber = 0, MSec = 0;
  SplitDateTime(Value, DayNumber, MSec);
  return static_cast<int>(((DayNumber - 1) % 7 + 7) % 7) + 1;
}

TDateTime UnixTimeToLocalDateTime(std::int64_t Seconds) {
  const std::time_t T = static_cast<std::time_t>(Seconds);
  std::tm Local{};
  if (!localtime_r(&T, &Local)) return 0;
  TDateTime Value = 0;
  // tm_sec can be 60 during a leap second, so it is held at 59 for the encoder. A year the encoder
  // rejects gives 0, as a failed localtime_r does.
  if (!TryEncodeDateTime(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour,
                         Local.tm_min, Local.tm_sec > 59 ? 59 : Local.tm_sec, 0, Value))
    return 0;
  return Value;
}

bool FileModificationDate(const std::string& FileName, TDateTime& Value) {
  struct stat Info {};
  if (::stat(FileName.c_str(), &Info) != 0) return false;
  // st_mtime counts whole seconds, so the result carries no milliseconds.
  Value = UnixTimeToLocalDateTime(static_cast<std::int64_t>(Info.st_mtime));
  return true;
}

std::string FormatDateTime(const std::string& Format, TDateTime Value,
                           const TDateFormatSettings& Settings) {
  std::string Out;
  FormatInto(Out, Format, Value, Settings, 0);
  return Out;
}
