// The date helper: day numbers, encoding and decoding, file dates and
// FormatDateTime's tokens.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <utime.h>

#include "vg_datetime.h"
#include "vg_errors.h"

// The table fixes day 0 at 1899-12-30 and checks each date in both directions, including dates
// before day 0, which get negative numbers.
TEST(DateTime, DayNumbersCountFromThe30thOfDecember1899) {
  struct TCase {
    int Y, M, D;
    double Days;
  } Cases[] = {
      {1899, 12, 30, 0},      {1899, 12, 31, 1},       {1900, 1, 1, 2},
      {1900, 3, 1, 61},       {2000, 2, 29, 36585},    {2009, 7, 14, 40008},
      {1899, 12, 29, -1},     {1, 1, 1, -693593},      {9999, 12, 31, 2958465},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(EncodeDate(C.Y, C.M, C.D), C.Days) << C.Y << "-" << C.M << "-" << C.D;
    int Y, M, D;
    DecodeDate(C.Days, Y, M, D);
    // Packing year, month and day into one integer (2009-7-14 becomes 20090714) lets a single
    // check cover all three fields.
    EXPECT_EQ(Y * 10000 + M * 100 + D, C.Y * 10000 + C.M * 100 + C.D) << C.Days;
  }
  // Every day of four centuries goes there and back.
  for (double Day = -1000; Day < 146097; Day += 1) {
    int Y, M, D;
    DecodeDate(Day, Y, M, D);
    // ASSERT stops at the first failing day. The loop runs from -1000 up to 146096, and 146097
    // days make four Gregorian centuries.
    ASSERT_EQ(EncodeDate(Y, M, D), Day);
  }
}

TEST(DateTime, TimesAndInvalidValues) {
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  // The date part goes negative while the time is added on the far side: day -1 at 6:00 gives -1 -
  // 0.25 = -1.25.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);  // time kept positive
  EXPECT_EQ(EncodeDateTime(1900, 1, 1, 18, 0, 0, 0), 2.75);
  int H, N, S, Ms;
  DecodeTime(EncodeDateTime(2009, 7, 14, 15, 30, 5, 123), H, N, S, Ms);
  // 15:30:05.123 packs to 153005123, so one comparison checks all four fields.
  EXPECT_EQ(H * 10000000 + N * 100000 + S * 1000 + Ms, 153005123);
  DecodeTime(-1.25, H, N, S, Ms);
  EXPECT_EQ(H, 6);
  // V starts at 7 so the final check shows that every failed Try call left its output untouched.
  TDateTime V = 7;
  EXPECT_FALSE(TryEncodeDate(2009, 2, 29, V));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, V));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, V));
  EXPECT_FALSE(TryEncodeDate(2009, 13, 1, V));
  EXPECT_FALSE(TryEncodeDate(2009, 0, 1, V));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, V));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, V));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, V));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, V));
  EXPECT_EQ(V, 7);
  // 1900 is no leap year, as checked below, so February 29 throws instead of returning false.
  EXPECT_THROW(EncodeDate(1900, 2, 29), EConvertError);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  // Sunday counts as 1. Day -1.5 falls on 1899-12-29, a Friday (6), so its time part plays no
  // role.
  EXPECT_EQ(DayOfWeek(0), 7);                       // a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2009, 7, 14)), 3);  // a Tuesday
  EXPECT_EQ(DayOfWeek(-1.5), 6);
}

TEST(DateTime, FormatTokens) {
  const TDateTime T = EncodeDateTime(2009, 7, 4, 15, 3, 5, 7);
  struct TCase {
    const char* Format;
    const char* Expected;
  } Cases[] = {
      {"d/m/y", "4-7-09"},
      {"dd/mm/yyyy", "04-07-2009"},
      {"dd\" \"mmmm\" \"yyyy", "04 July 2009"},
      {"ddd dddd mmm", "Sat Saturday Jul"},
      {"yy yyyy YYYY", "09 2009 2009"},
      {"h:n:s", "15:3:5"},
      {"hh:nn:ss.zzz", "15:03:05.007"},
      {"hh:mm", "15:03"},          // m after an hour is minutes
      {"h am/pm", "3 pm"},
      {"hh AM/PM", "03 PM"},
      {"h a/p", "3 p"},
      {"'day is' d", "day is 4"},
      {"ddddd", "4-7-09"},
      {"dddddd", "04 July 2009"},
      {"t|tt", "15:03|15:03:05"},
      {"c", "4-7-09 15:03:05"},
      {"[yyyy_mm_dd]", "[2009_07_04]"},
  };
  // Each '/' in the formats comes out as '-' in every expected string.
  for (const auto& C : Cases) EXPECT_EQ(FormatDateTime(C.Format, T), C.Expected) << C.Format;
  EXPECT_EQ(FormatDateTime("h am/pm", EncodeTime(0, 30, 0, 0)), "12 am");
  EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(12, 5, 0, 0)), "12:05 pm");
  // With a zero time part, 'c' prints the date alone.
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2009, 7, 4)), "4-7-09");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", 0), "30-12-1899");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", -1.25), "29-12-1899 06:00");
}

TEST(DateTime, FileModificationDateIsLocalTime) {
  const std::string P = (std::filesystem::temp_directory_path() / "lumirex-datetime-file").string();
  { std::ofstream(P) << "x"; }
  std::tm Local{};
  Local.tm_year = 2009 - 1900;
  // tm_mon counts from zero, so 6 is July.
  Local.tm_mon = 6;
  Local.tm_mday = 14;
  Local.tm_hour = 15;
  Local.tm_min = 30;
  Local.tm_sec = 5;
  // A value of -1 lets mktime work out daylight saving itself, so the wall time 15:30:05 holds.
  Local.tm_isdst = -1;
  const std::time_t When = std::mktime(&Local);
  struct utimbuf Times {When, When};
  ASSERT_EQ(::utime(P.c_str(), &Times), 0);
  TDateTime V = 0;
  ASSERT_TRUE(FileModificationDate(P, V));
  // The date read back equals the local wall time set above.
  EXPECT_EQ(V, EncodeDateTime(2009, 7, 14, 15, 30, 5, 0));
  std::remove(P.c_str());
  // Once the file is gone, the call reports failure.
  EXPECT_FALSE(FileModificationDate(P, V));
}
