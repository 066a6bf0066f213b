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
 * Usage: vips_batch <output folder> <photo.jpg>...
 * The output of a photo is named like the photo, inside the output folder;
 * an existing file (or link) of that name is refused. Exits 1 with a message
 * on the first failure. */
#include <errno.h>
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

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) {
    fprintf(stderr, "vips_batch: cannot start libvips: %s\n", vips_error_buffer());
    return 1;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: vips_batch <output folder> <photo.jpg>...\n");
    return 2;
  }
  const char* folder = argv[1];
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "vips_batch: %s is no folder\n", folder);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const char* base = strrchr(argv[i], '/');
    base = base ? base + 1 : argv[i];
    char* out_name = g_build_filename(folder, base, NULL);
    int bad = 0;
    if (lstat(out_name, &st) == 0) {
      fprintf(stderr, "vips_batch: %s exists already\n", out_name);
      bad = 1;
    } else if (errno != ENOENT) {
      fprintf(stderr, "vips_batch: %s: %s\n", out_name, strerror(errno));
      bad = 1;
    } else {
      bad = decorate(argv[i], out_name);
    }
    g_free(out_name);
    if (bad) return 1;
  }
  vips_shutdown();
  return 0;
}
