/* The batch benchmark's libvips side: the job that "Start" does with the
 * Shadow style at its defaults, written the way a libvips user would write
 * it through the C interface, one photo after another, with libvips's usual
 * threading inside each photo.
 *
 * Per photo: load the JPEG (sequential access); a black rectangle of the
 * photo's size at (6, 6) on a white canvas 12 pixels larger each way, blurred
 * with a Gaussian of sigma 3 (the shadow, moved by (4, 4) from the photo);
 * the photo put over it at (2, 2); saved as JPEG at quality 80 with the
 * photo's metadata (libvips carries EXIF along and writes it by default).
 *
 * Usage: vips_batch [-j N] <output folder> <photo.jpg>...
 * Without -j, one photo after another with libvips's own threading inside
 * each; with -j N, N photos in flight on N threads of their own, each photo
 * worked on by one libvips thread (how a libvips user runs a folder on N
 * cores).
 * The output of a photo is named like the photo, inside the output folder;
 * an existing file (or link) of that name is refused. Exits 1 with a message
 * on the first failure. */
#include <errno.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <vips/vips.h>

static int fail(const char* what, const char* file) {
  fprintf(stderr, "vips_batch: %s %s: %s\n", what, file, vips_error_buffer());
  vips_error_clear();
  return 1;
}

static int decorate(const char* in_name, const char* out_name) {
  VipsObject* scope = VIPS_OBJECT(vips_image_new());
  VipsImage** t = (VipsImage**)vips_object_local_array(scope, 6);
  int result = 0;

  if (!(t[0] = vips_image_new_from_file(in_name, "access", VIPS_ACCESS_SEQUENTIAL, NULL))) {
    result = fail("cannot load", in_name);
    goto done;
  }
  const int w = t[0]->Xsize, h = t[0]->Ysize, bands = t[0]->Bands;
  /* The shadow: opaque black in the photo's shape on white, blurred; it
   * takes the photo's colour space and resolution. */
  if (vips_black(&t[1], w, h, "bands", bands, NULL) ||
      vips_copy(t[1], &t[2], "interpretation", t[0]->Type, "xres", t[0]->Xres, "yres", t[0]->Yres, NULL) ||
      vips_embed(t[2], &t[3], 6, 6, w + 12, h + 12, "extend", VIPS_EXTEND_WHITE, NULL) ||
      vips_gaussblur(t[3], &t[4], 3.0, NULL) ||
      /* The photo over it; the result keeps the photo's metadata. */
      vips_insert(t[4], t[0], &t[5], 2, 2, NULL)) {
    result = fail("cannot compose", in_name);
    goto done;
  }
  if (vips_jpegsave(t[5], out_name, "Q", 80, NULL)) result = fail("cannot save", out_name);

done:
  g_object_unref(scope);
  return result;
}

/* One photo: its output name inside folder, refused when it exists. */
static int one_photo(const char* folder, const char* photo) {
  struct stat st;
  const char* base = strrchr(photo, '/');
  base = base ? base + 1 : photo;
  char* out_name = g_build_filename(folder, base, NULL);
  int bad = 0;
  if (lstat(out_name, &st) == 0) {
    fprintf(stderr, "vips_batch: %s exists already\n", out_name);
    bad = 1;
  } else if (errno != ENOENT) {
    fprintf(stderr, "vips_batch: %s: %s\n", out_name, strerror(errno));
    bad = 1;
  } else {
    bad = decorate(photo, out_name);
  }
  g_free(out_name);
  return bad;
}

/* The photos shared by the threads of -j N. */
static const char* shared_folder;
static char** shared_photos;
static int shared_count;
static gint next_photo;
static gint failed;

static gpointer worker(gpointer unused) {
  (void)unused;
  for (;;) {
    const int i = g_atomic_int_add(&next_photo, 1);
    if (i >= shared_count || g_atomic_int_get(&failed)) break;
    if (one_photo(shared_folder, shared_photos[i])) g_atomic_int_set(&failed, 1);
  }
  vips_thread_shutdown();
  return NULL;
}

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) {
    fprintf(stderr, "vips_batch: cannot start libvips: %s\n", vips_error_buffer());
    return 1;
  }
  int in_flight = 0;
  if (argc > 2 && strcmp(argv[1], "-j") == 0) {
    in_flight = atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: vips_batch [-j N] <output folder> <photo.jpg>...\n");
    return 2;
  }
  const char* folder = argv[1];
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "vips_batch: %s is no folder\n", folder);
    return 1;
  }
  if (in_flight > 0) {
    vips_concurrency_set(1);
    shared_folder = folder;
    shared_photos = argv + 2;
    shared_count = argc - 2;
    GThread** threads = g_new0(GThread*, in_flight);
    for (int t = 0; t < in_flight; ++t) threads[t] = g_thread_new("photo", worker, NULL);
    for (int t = 0; t < in_flight; ++t) g_thread_join(threads[t]);
    g_free(threads);
    vips_shutdown();
    return failed ? 1 : 0;
  }
  for (int i = 2; i < argc; ++i)
    if (one_photo(folder, argv[i])) return 1;
  vips_shutdown();
  return 0;
}
