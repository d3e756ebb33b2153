/* libjpeg's decompressor behind a C boundary. libjpeg reports errors by calling an exit routine that
 * must not return; ours long-jumps back into the C function that called libjpeg, so no jump ever
 * crosses a C++ frame. */
#ifndef OVX_MEDIA_JPEG_ISLAND_H
#define OVX_MEDIA_JPEG_ISLAND_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct jpeg_island;

/* The most scans an image may have: encoders write a dozen or two for a progressive image. */
#define JPEG_ISLAND_MAX_SCANS 100

/* A decompressor, or null when libjpeg could not make one. */
struct jpeg_island* jpeg_island_create(void);
void jpeg_island_destroy(struct jpeg_island* island);

enum jpeg_island_output {
  JPEG_ISLAND_RGB = 0,   /* red, green, blue */
  JPEG_ISLAND_YCBCR = 1, /* the stored Y, Cb, Cr without colour conversion */
};

/* Reads the header of a JPEG image: its size and number of components. Returns 1, or 0 with a
 * message in error. */
int jpeg_island_header(struct jpeg_island* island, const unsigned char* data, size_t size, int* width, int* height,
                       int* components, char* error, size_t error_size);

/* Decodes one JPEG image of exactly width x height pixels into out (width * height * 3 bytes, three
 * bytes a pixel, rows packed). An image without Huffman tables is read with the standard ones of
 * ITU-T T.81 Annex K.3; greyscale images are widened to three bytes (grey, grey, grey or Y, 128, 128).
 * Returns 1, or 0 with a message in error; out may then hold part of the image. */
int jpeg_island_decode(struct jpeg_island* island, const unsigned char* data, size_t size, int output,
                       int width, int height, unsigned char* out, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
