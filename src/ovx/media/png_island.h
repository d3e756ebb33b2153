/* libpng's reader behind a C boundary. libpng reports fatal errors through a routine that must not
 * return; ours long-jumps back into the C function that called libpng, so no jump ever crosses a C++
 * frame and a damaged image ends as a clean failure. */
#ifndef OVX_MEDIA_PNG_ISLAND_H
#define OVX_MEDIA_PNG_ISLAND_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct png_island_header {
  unsigned width, height;
  int colour_type; /* IHDR's colour type */
  int bit_depth;
  int interlace;   /* 0 none, 1 Adam7 */
};

/* Reads the header with libpng. Returns 1, or 0 with a message in error. */
/* The most memory one chunk of a file may be given, and the most ancillary chunks kept. */
#define PNG_ISLAND_CHUNK_MAX (8u << 20)
#define PNG_ISLAND_CHUNK_CACHE 256

int png_island_read_header(const unsigned char* data, size_t size, struct png_island_header* header, char* error,
                      size_t error_size);

/* Decodes a non-interlaced image of exactly width x height pixels into out as blue, green, red, alpha
 * bytes, rows pitch bytes apart. Every depth and colour type is expanded to 8 bits a sample; greyscale
 * and palette images take alpha 255, as do truecolour ones without an alpha channel (transparency
 * chunks are not applied). Returns 1, or 0 with a message in error; out may then hold part of the
 * image. */
int png_island_decode_bgra(const unsigned char* data, size_t size, unsigned width, unsigned height,
                           unsigned char* out, size_t pitch, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
