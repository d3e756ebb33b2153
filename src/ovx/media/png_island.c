/* The only place libpng runs: every call into it happens inside a setjmp region of this file. */
#include "png_island.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

struct island {
  jmp_buf jump;
  char message[200];
  const unsigned char* data;
  size_t size;
  size_t position;
};

static void island_error(png_structp png, png_const_charp message) {
  struct island* is = (struct island*)png_get_error_ptr(png);
  snprintf(is->message, sizeof is->message, "%s", message ? message : "libpng error");
  longjmp(is->jump, 1);
}

static void island_warning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

static void island_read(png_structp png, png_bytep out, png_size_t count) {
  struct island* is = (struct island*)png_get_io_ptr(png);
  if (count > is->size - is->position) png_error(png, "the image data ends early");
  memcpy(out, is->data + is->position, count);
  is->position += count;
}

static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

/* Every chunk's declared length fits in the data and, but for image data, in the chunk limit. The
   whole file is in memory, so a chunk that claims more than is there can only be damage; libpng
   would allocate and clear what such a length declares before reading a byte of it (the chunk
   limit set below does not stop every version from doing so). Each chunk whose 8-byte header is
   there is measured, also when its data and CRC are cut off: libpng reads such a header too. */
static int chunks_fit(const unsigned char* data, size_t size) {
  size_t at = 8;
  while (size - at >= 8) {
    const size_t length = (size_t)data[at] << 24 | (size_t)data[at + 1] << 16 | (size_t)data[at + 2] << 8 | data[at + 3];
    const int idat = memcmp(data + at + 4, "IDAT", 4) == 0;
    const size_t behind = size - at - 8; /* the bytes after the header: the data, then 4 of CRC */
    if (behind < 4 || length > behind - 4 || (!idat && length > PNG_ISLAND_CHUNK_MAX)) return 0;
    if (memcmp(data + at + 4, "IEND", 4) == 0) return 1;
    at += 12 + length;
  }
  return 1;
}

/* A read structure over the memory, or null (message set). */
static png_structp open_reader(struct island* is, const unsigned char* data, size_t size, png_infop* info) {
  is->data = data;
  is->size = size;
  is->position = 0;
  *info = NULL;
  if (size < 8 || memcmp(data, signature, 8) != 0) {
    snprintf(is->message, sizeof is->message, "not a PNG image");
    return NULL;
  }
  if (!chunks_fit(data, size)) {
    snprintf(is->message, sizeof is->message, "a chunk longer than the image data or the chunk limit");
    return NULL;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, is, island_error, island_warning);
  if (!png) {
    snprintf(is->message, sizeof is->message, "libpng could not make a reader");
    return NULL;
  }
  *info = png_create_info_struct(png);
  if (!*info) {
    png_destroy_read_struct(&png, NULL, NULL);
    snprintf(is->message, sizeof is->message, "libpng could not make an info record");
    return NULL;
  }
  png_set_read_fn(png, is, island_read);
  /* Headers larger than any screen are refused before libpng sizes anything from them, and a chunk
     is never given more memory than a picture's text or colour profile needs: libpng allocates
     (and clears) what a chunk's length field declares before it reads a byte of it. */
  png_set_user_limits(png, 16384, 16384);
  png_set_chunk_malloc_max(png, PNG_ISLAND_CHUNK_MAX);
  png_set_chunk_cache_max(png, PNG_ISLAND_CHUNK_CACHE);
  /* No transformation asked for below reads an ancillary chunk, so all but the few libpng always
     handles (IHDR, PLTE, tRNS, IDAT, IEND) are passed over, their CRC checked, nothing inflated or
     kept: a file may hold hundreds of text chunks that each inflate to megabytes. */
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, NULL, -1);
  return png;
}

int png_island_read_header(const unsigned char* data, size_t size, struct png_island_header* header, char* error,
                      size_t error_size) {
  struct island is;
  png_infop info;
  png_structp png = open_reader(&is, data, size, &info);
  if (!png) {
    snprintf(error, error_size, "%s", is.message);
    return 0;
  }
  if (setjmp(is.jump)) {
    png_destroy_read_struct(&png, &info, NULL);
    snprintf(error, error_size, "%s", is.message);
    return 0;
  }
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->colour_type = png_get_color_type(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  header->interlace = png_get_interlace_type(png, info);
  png_destroy_read_struct(&png, &info, NULL);
  return 1;
}

int png_island_decode_bgra(const unsigned char* data, size_t size, unsigned width, unsigned height,
                           unsigned char* out, size_t pitch, char* error, size_t error_size) {
  struct island is;
  png_infop info;
  png_structp png = open_reader(&is, data, size, &info);
  if (!png) {
    snprintf(error, error_size, "%s", is.message);
    return 0;
  }
  if (setjmp(is.jump)) {
    png_destroy_read_struct(&png, &info, NULL);
    snprintf(error, error_size, "%s", is.message);
    return 0;
  }
  png_read_info(png, info);
  if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height)
    png_error(png, "an image of another size than its header promised");
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_error(png, "an interlaced image");
  const int type = png_get_color_type(png, info);
  /* Transparency chunks stay unapplied: only an alpha channel gives alpha. Palette images are read as
   * one index a byte and looked up here, so libpng's expansion (which would apply them) is not used. */
  png_colorp plte = NULL;
  int entries = 0;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    if (!png_get_PLTE(png, info, &plte, &entries)) png_error(png, "a palette image without a palette");
    png_set_packing(png);
  } else {
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_scale_16(png);
    png_set_bgr(png);
    if (!(type & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_read_update_info(png, info);
  const size_t row_bytes = type == PNG_COLOR_TYPE_PALETTE ? (size_t)width : (size_t)width * 4;
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "an unexpected row layout");
  for (unsigned y = 0; y < height; ++y) {
    unsigned char* row = out + (size_t)y * pitch;
    png_read_row(png, row, NULL);
    if (type != PNG_COLOR_TYPE_PALETTE) continue;
    /* Widen from the right so no index is overwritten before it is read; an index past the
     * palette is 0, as an entry the file did not give. */
    for (unsigned x = width; x-- > 0;) {
      const int index = row[x];
      unsigned char* px = row + 4 * (size_t)x;
      if (index < entries) {
        px[0] = plte[index].blue;
        px[1] = plte[index].green;
        px[2] = plte[index].red;
      } else {
        px[0] = px[1] = px[2] = 0;
      }
      px[3] = index < entries ? 0xFF : 0;
    }
  }
  png_read_end(png, NULL);
  png_destroy_read_struct(&png, &info, NULL);
  return 1;
}
