// Folder entries that are not photos, and files far larger than their
// pictures: each read goes through the image service and the metadata
// readers in a child process, which must come back (a named pipe must not
// wait for a writer) and refuse the entry, with its peak memory measured.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codec_common.h"
#include "exiftags.h"
#include "iccprofile.h"
#include "tempdir.h"
#include "vg_bitmap.h"
#include "vg_filter_codecs.h"
#include "vg_streams.h"

namespace fs = std::filesystem;

namespace {

struct TResult {
  bool Finished = false;  // the child came back and reported
  bool Accepted = false;  // some reader took the entry as a picture or a file
  long PeakGrowthMB = -1;
  char Why[200] = {};
};

long PeakKB() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_maxrss;
}

// Runs Work in a child process; a child that has not reported after a
// minute is killed (a hang, never a timing).
TResult InChild(const std::function<void(TResult&)>& Work) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return {};
  const pid_t Pid = fork();
  if (Pid == 0) {
    close(Pipe[0]);
    TResult R;
    const long Start = PeakKB();
    Work(R);
    R.PeakGrowthMB = (PeakKB() - Start) / 1024;
    R.Finished = true;
    (void)!write(Pipe[1], &R, sizeof R);
    _exit(0);
  }
  close(Pipe[1]);
  int Status = 0;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(Pid, &Status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &Status, 0);
      close(Pipe[0]);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  TResult R;
  if (read(Pipe[0], &R, sizeof R) != static_cast<ssize_t>(sizeof R)) R = TResult{};
  close(Pipe[0]);
  return R;
}

void NoteWhy(TResult& R) { std::strncpy(R.Why, LastLoadFailure().c_str(), sizeof R.Why - 1); }

// The whole picture of file P loaded in a child process, with the reason
// when it is refused.
TResult LoadInChild(const fs::path& P) {
  return InChild([&](TResult& R) {
    TvgBitmap B(1, 1);
    R.Accepted = TvgFilterCodecs().LoadFromFile(P.string(), 0, B);
    NoteWhy(R);
  });
}

// Every way the program reads a photo: its size, the whole picture, the
// thumbnail (with and without the embedded one), its metadata and colour
// profile, and a plain stream.
void ReadEveryWay(const std::string& Name, TResult& R) {
  TvgFilterCodecs Service;
  const TvgPoint Size = Service.GetImageSize(Name);
  TvgBitmap B(1, 1);
  const bool Loaded = Service.LoadFromFile(Name, 0, B);
  NoteWhy(R);
  const bool Thumb = Service.LoadThumbnailFromFile(Name, 64, 64, true, B) ||
                     Service.LoadThumbnailFromFile(Name, 64, 64, false, B);
  TimgData Meta(255);
  const bool HasMeta = Meta.ReadMetadataFile(Name);
  const bool HasIcc = !ReadIccSegments(Name).empty();
  bool Opened = false;
  try {
    TFileStream S(Name, TFileStream::Mode::Read);
    Opened = true;
  } catch (const EStreamError&) {
  }
  R.Accepted = Size.X != 0 || Loaded || Thumb || HasMeta || HasIcc || Opened;
}

}  // namespace

// A named pipe, a folder, a socket and a device, each under a photo's name:
// nothing waits, and each is refused as an unreadable photo, with the reason.
TEST(HostileFiles, EntriesThatAreNotPlainFilesAreRefusedWithoutWaiting) {
  TTempDir T;
  const fs::path Fifo = T.P / "b.jpg";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const fs::path Folder = T.P / "d.jpg";
  fs::create_directory(Folder);
  const fs::path Socket = T.P / "s.png";
  const int Sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  std::strncpy(Addr.sun_path, Socket.c_str(), sizeof Addr.sun_path - 1);
  ASSERT_EQ(bind(Sock, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr), 0);
  const fs::path Device = T.P / "zero.jpg";
  fs::create_symlink("/dev/zero", Device);
  for (const fs::path& P : {Fifo, Folder, Socket, Device}) {
    SCOPED_TRACE(P.filename().string());
    const TResult R = InChild([&](TResult& Out) { ReadEveryWay(P.string(), Out); });
    ASSERT_TRUE(R.Finished) << "a read waited for the entry";
    EXPECT_FALSE(R.Accepted);
    EXPECT_STREQ(R.Why, "it is not a plain file");
  }
  close(Sock);
}

// A photo swapped for a named pipe after it was added: the reads that follow
// (the batch's load among them) come back refusing it; the same name holding
// a plain photo again reads as before.
TEST(HostileFiles, PhotoReplacedByAPipeIsRefusedThenReadAgainOnceRestored) {
  TTempDir T;
  const fs::path Name = T.P / "a.png";
  TvgBitmap Pic(3, 2);
  Pic.Clear(0xFF102030);
  TvgFilterCodecs().SaveToFile(Name.string(), Pic, "");
  ASSERT_TRUE(fs::exists(Name));
  const fs::path Kept = T.P / "kept";
  fs::rename(Name, Kept);
  ASSERT_EQ(mkfifo(Name.c_str(), 0600), 0);
  TResult R = InChild([&](TResult& Out) { ReadEveryWay(Name.string(), Out); });
  ASSERT_TRUE(R.Finished);
  EXPECT_FALSE(R.Accepted);
  fs::remove(Name);
  fs::rename(Kept, Name);
  TvgBitmap B(1, 1);
  ASSERT_TRUE(TvgFilterCodecs().LoadFromFile(Name.string(), 0, B));
  EXPECT_EQ(B.Width(), 3);
  EXPECT_EQ(B.Height(), 2);
}

namespace {

std::vector<std::uint8_t> SmallJpeg() {
  TvgBitmap Pic(16, 16);
  Pic.Clear(0xFF336699);
  std::vector<std::uint8_t> Out;
  TMemoryStream S;
  EXPECT_TRUE(TvgFilterCodecs().SaveToStream(S, Pic, "jpg", "Quality=90"));
  return S.Data();
}

// A file of Size bytes whose first bytes are Head and the rest a hole.
void SparseFile(const fs::path& P, const std::vector<std::uint8_t>& Head, std::uint64_t Size) {
  {
    std::ofstream F(P, std::ios::binary);
    F.write(reinterpret_cast<const char*>(Head.data()), static_cast<std::streamsize>(Head.size()));
  }
  fs::resize_file(P, Size);
}

}  // namespace

// Two gigabytes under a photo's name, without a picture's signature or with
// a 16 x 16 JPEG at its start: refused from the first bytes and the header,
// with the reason, before anything of that size is read or allocated. A
// JPEG with a moderate tail (as cameras append) still loads.
TEST(HostileFiles, FilesFarLargerThanTheirPictureAreRefusedBeforeTheyAreRead) {
  TTempDir T;
  const std::vector<std::uint8_t> Jpeg = SmallJpeg();
  const std::uint64_t TwoGB = std::uint64_t(2) << 30;
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Head;
    const char* Why;
  } Cases[] = {
      {"big.jpg", {}, "it is not a picture in a format that can be read"},
      {"headed.jpg", Jpeg, "is far larger than a 16 x 16 picture can need"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path P = T.P / C.Name;
    SparseFile(P, C.Head, TwoGB);
    const TResult Full = LoadInChild(P);
    ASSERT_TRUE(Full.Finished);
    EXPECT_FALSE(Full.Accepted);
    EXPECT_NE(std::string(Full.Why).find(C.Why), std::string::npos) << Full.Why;
    EXPECT_GE(Full.PeakGrowthMB, 0);
    EXPECT_LT(Full.PeakGrowthMB, 16);
    const TResult Thumb = InChild([&](TResult& R) {
      TvgBitmap B(1, 1);
      R.Accepted = TvgFilterCodecs().LoadThumbnailFromFile(P.string(), 128, 128, true, B);
      NoteWhy(R);
    });
    ASSERT_TRUE(Thumb.Finished);
    EXPECT_FALSE(Thumb.Accepted);
    EXPECT_LT(Thumb.PeakGrowthMB, 16);
    fs::remove(P);
  }
  // An icon file whose first icon is a 16 x 16 PNG followed by two
  // gigabytes: the size probe reads the icon's header in place.
  {
    TvgBitmap Icon(16, 16);
    Icon.Clear(0xFF102030);
    TMemoryStream Png;
    ASSERT_TRUE(TvgFilterCodecs().SaveToStream(Png, Icon, "png", ""));
    std::vector<std::uint8_t> Head = {'i', 'c', 'n', 's', 0x80, 0, 0, 0, 'i', 'c', '1', '0', 0x7F, 0xFF, 0xFF, 0xF0};
    Head.insert(Head.end(), Png.Data().begin(), Png.Data().end());
    const fs::path P = T.P / "big.icns";
    SparseFile(P, Head, TwoGB);
    const TResult Size = InChild([&](TResult& R) {
      const TvgPoint S = TvgFilterCodecs().GetImageSize(P.string());
      R.Accepted = S.X == 16 && S.Y == 16;
    });
    ASSERT_TRUE(Size.Finished);
    EXPECT_TRUE(Size.Accepted);
    EXPECT_LT(Size.PeakGrowthMB, 16);
    const TResult Full = LoadInChild(P);
    ASSERT_TRUE(Full.Finished);
    EXPECT_FALSE(Full.Accepted);
    EXPECT_NE(std::string(Full.Why).find("is far larger than a 16 x 16 picture can need"), std::string::npos) << Full.Why;
    EXPECT_LT(Full.PeakGrowthMB, 16);
    fs::remove(P);
  }
  const fs::path Tailed = T.P / "tailed.jpg";
  SparseFile(Tailed, Jpeg, Jpeg.size() + (std::uint64_t(4) << 20));
  TvgBitmap B(1, 1);
  EXPECT_TRUE(TvgFilterCodecs().LoadFromFile(Tailed.string(), 0, B));
  EXPECT_EQ(B.Width(), 16);
  EXPECT_TRUE(LastLoadFailure().empty());
}

namespace {

// A GIF of a W x H picture of noise in as many colours as it can hold.
std::vector<std::uint8_t> NoiseGif(int W, int H, std::uint32_t Seed) {
  TvgBitmap B(W, H);
  std::uint32_t N = Seed;
  for (std::int64_t i = 0; i < B.PixelCount(); ++i) {
    N = N * 1664525u + 1013904223u;
    B.Bits()[i] = (N >> 8 & 0xE0E0C0u) | 0xFF000000u;
  }
  TMemoryStream S;
  EXPECT_TRUE(TvgFilterCodecs().SaveToStream(S, B, "gif", ""));
  return S.Data();
}

// The image of a one-image GIF as written here (no extensions): its
// descriptor and data blocks, without the header before or the trailer after.
std::vector<std::uint8_t> GifImageBlock(const std::vector<std::uint8_t>& Gif) {
  const std::size_t Start = 13 + (Gif[10] & 0x80 ? std::size_t(3) << ((Gif[10] & 7) + 1) : 0);
  EXPECT_EQ(Gif[Start], 0x2C);
  EXPECT_EQ(Gif.back(), 0x3B);
  return {Gif.begin() + static_cast<std::ptrdiff_t>(Start), Gif.end() - 1};
}

void WriteFile(const fs::path& P, const std::vector<std::uint8_t>& D) {
  std::ofstream F(P, std::ios::binary);
  F.write(reinterpret_cast<const char*>(D.data()), static_cast<std::streamsize>(D.size()));
}

}  // namespace

// A long animation of small frames, larger as a file than a 400 x 300
// picture could need: its first image is read, and only that, so it loads
// as the one-image file of that frame does, without the memory of the
// frames after it.
TEST(HostileFiles, LongGifAnimationLoadsItsFirstFrameOnly) {
  TTempDir T;
  const std::vector<std::uint8_t> One = NoiseGif(400, 300, 1);
  const std::vector<std::uint8_t> Frame = GifImageBlock(NoiseGif(400, 300, 2));
  const fs::path Single = T.P / "single.gif", Long = T.P / "long.gif";
  WriteFile(Single, One);
  const std::uint64_t Cap = MaxPictureFileBytes(TImageFormat::Gif, 400, 300);
  {
    std::ofstream F(Long, std::ios::binary);
    F.write(reinterpret_cast<const char*>(One.data()), static_cast<std::streamsize>(One.size() - 1));
    for (std::uint64_t Size = One.size(); Size <= Cap + (std::uint64_t(4) << 20); Size += Frame.size())
      F.write(reinterpret_cast<const char*>(Frame.data()), static_cast<std::streamsize>(Frame.size()));
    F.put(0x3B);
    ASSERT_TRUE(F.good());
  }
  ASSERT_GT(fs::file_size(Long), Cap);
  const TResult R = LoadInChild(Long);
  ASSERT_TRUE(R.Finished);
  EXPECT_TRUE(R.Accepted) << R.Why;
  EXPECT_GE(R.PeakGrowthMB, 0);
  EXPECT_LT(R.PeakGrowthMB, 16);
  TvgFilterCodecs Service;
  TvgBitmap A(1, 1), B(1, 1);
  ASSERT_TRUE(Service.LoadFromFile(Single.string(), 0, A));
  ASSERT_TRUE(Service.LoadFromFile(Long.string(), 0, B));
  ASSERT_EQ(B.Width(), 400);
  ASSERT_EQ(B.Height(), 300);
  EXPECT_TRUE(std::equal(A.Bits(), A.Bits() + A.PixelCount(), B.Bits()));
  ASSERT_TRUE(Service.LoadThumbnailFromFile(Single.string(), 100, 100, true, A));
  ASSERT_TRUE(Service.LoadThumbnailFromFile(Long.string(), 100, 100, true, B));
  ASSERT_EQ(B.Width(), 100);
  EXPECT_TRUE(std::equal(A.Bits(), A.Bits() + A.PixelCount(), B.Bits()));
}

// A GIF cut short (in its colours, its image descriptor, its first frame's
// data, or just before the block that closes that data) is refused as
// damaged, and the picture it was to go into stays as it was.
TEST(HostileFiles, GifCutInsideItsFirstFrameIsRefused) {
  TTempDir T;
  const std::vector<std::uint8_t> Gif = NoiseGif(40, 30, 3);
  const std::size_t Image = Gif.size() - GifImageBlock(Gif).size() - 1;
  const std::size_t Cuts[] = {Image - 100, Image + 5, Image + 11 + (Gif.size() - Image) / 2, Gif.size() - 2};
  for (const std::size_t Cut : Cuts) {
    SCOPED_TRACE(Cut);
    const fs::path P = T.P / "cut.gif";
    WriteFile(P, {Gif.begin(), Gif.begin() + static_cast<std::ptrdiff_t>(Cut)});
    TvgBitmap B(3, 2);
    EXPECT_FALSE(TvgFilterCodecs().LoadFromFile(P.string(), 0, B));
    EXPECT_EQ(B.Width(), 3);
    EXPECT_EQ(B.Height(), 2);
    EXPECT_EQ(LastLoadFailure(), "the picture data is damaged or too large to decode");
    EXPECT_FALSE(TvgFilterCodecs().LoadThumbnailFromFile(P.string(), 16, 16, true, B));
    EXPECT_EQ(B.Width(), 3);
  }
}

// The first reason noted for a load stands, whoever notes one later: a
// reader's own reason is not replaced by a more general one. The next load
// starts afresh and says its own.
TEST(HostileFiles, FirstReasonNotedForALoadStands) {
  ClearLoadFailure();
  EXPECT_FALSE(NoteLoadFailure("the reader's own reason"));
  EXPECT_FALSE(NoteLoadFailure(std::string("a later, more general one")));
  EXPECT_EQ(LastLoadFailure(), "the reader's own reason");
  TTempDir T;
  TvgBitmap B(1, 1);
  EXPECT_FALSE(TvgFilterCodecs().LoadFromFile((T.P / "missing.png").string(), 0, B));
  EXPECT_EQ(LastLoadFailure(), std::strerror(ENOENT));
  EXPECT_FALSE(NoteLoadFailure("a later one"));
  EXPECT_EQ(LastLoadFailure(), std::strerror(ENOENT));
}
