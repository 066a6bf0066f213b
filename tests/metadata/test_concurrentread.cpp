// Photos read on several threads at once: the batch's photo workers, the
// thumbnails and the preview all read metadata on threads of their own, and
// each read must come out as if it had been the only one.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corpus_longwalks.h"
#include "exiftags.h"
#include "iptctags.h"
#include "test_paths.h"

namespace {

// One photo per thread: the camera photos with long walks, a file whose
// IPTC datasets are all it has, and a TIFF.
std::vector<std::string> Photos() {
  std::vector<std::string> L = LongWalkCorpusPhotos();
  L.push_back("GIMP_iptc_latin1_com_noexif.jpg");
  L.push_back("Canon_PowerShot-S40_truncated-scan.jpg");
  L.push_back("Olympus_D450Z_P3110005.tif");
  return L;
}

void AddRow(std::ostringstream& Out, const TTagEntry& R) {
  Out << R.Group << '|' << R.Tag << '|' << R.ValueType << '|' << R.Name << '|' << R.Description << '|' << R.Value
      << '|' << R.RawBytes.size() << ':' << R.RawBytes << '|' << R.ValuePos << '\n';
}

// Everything a read leaves for the application: the Exif rows (the maker
// note's rows among them, group 1), the error text, the IPTC datasets.
std::string ReadAll(const std::string& File) {
  std::ostringstream Out;
  TimgData Data(255);
  Out << "found " << Data.ReadMetadataFile(File) << " error " << Data.FErrorText << '\n';
  if (Data.FExifInfo) {
    const TImageInfo& Exif = *Data.FExifInfo;
    Out << "exif " << Exif.TagCount() << " make " << Exif.FMake << " model " << Exif.FModel << '\n';
    for (std::int32_t I = 0; I < Exif.TagCount(); ++I) AddRow(Out, Exif.TagAt(I));
  }
  if (Data.HasIptc() && Data.FIptcInfo) {
    TIPTCdata& Iptc = *Data.FIptcInfo;
    Iptc.ParseImageSegment();
    Out << "iptc " << Iptc.GetCount() << '\n';
    for (std::int32_t I = 0; I < Iptc.GetCount(); ++I) AddRow(Out, Iptc.GetTag(I));
  }
  return Out.str();
}

TEST(ConcurrentRead, EachPhotoReadsAsWhenReadAlone) {
  std::vector<std::string> Files, Alone;
  for (const std::string& Name : Photos()) {
    const std::string File = CorpusPath(Name);
    if (!std::filesystem::exists(File)) GTEST_SKIP() << "corpus file missing: " << File;
    Files.push_back(File);
    Alone.push_back(ReadAll(File));
  }
  // The walks must have found something for the comparison to mean much.
  for (std::size_t I = 0; I < Files.size(); ++I) {
    const bool HasRows = Alone[I].find("\n0|") != std::string::npos || Alone[I].find("iptc ") != std::string::npos;
    EXPECT_TRUE(HasRows) << Files[I] << " read alone gave no rows:\n" << Alone[I];
  }

  constexpr int Rounds = 200;
  std::vector<int> Differing(Files.size(), 0);
  std::vector<std::string> FirstDifference(Files.size());
  std::atomic<int> Ready{0};
  std::vector<std::thread> Threads;
  for (std::size_t T = 0; T < Files.size(); ++T)
    Threads.emplace_back([&, T] {
      // All start together, so the reads overlap from the first round.
      Ready.fetch_add(1);
      while (Ready.load() < static_cast<int>(Files.size())) std::this_thread::yield();
      for (int R = 0; R < Rounds; ++R) {
        std::string Got = ReadAll(Files[T]);
        if (Got != Alone[T] && Differing[T]++ == 0) FirstDifference[T] = std::move(Got);
      }
    });
  for (auto& Th : Threads) Th.join();

  for (std::size_t I = 0; I < Files.size(); ++I)
    EXPECT_EQ(Differing[I], 0) << Files[I] << ": " << Differing[I] << " of " << Rounds
                               << " reads differ from the read alone; the first gave\n"
                               << FirstDifference[I] << "\ninstead of\n"
                               << Alone[I];
}

}  // namespace
