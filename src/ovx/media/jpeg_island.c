/* The only place libjpeg runs: every call into it happens inside a setjmp region of this file. */
#include "jpeg_island.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

/* pub must stay the first member: libjpeg hands back a pointer to it, and the handlers cast that
   to the whole struct. A jump buffer is good only while the function that filled it still runs, so
   island_init, jpeg_island_header and jpeg_island_decode each fill it again. */
struct island_error {
  struct jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

/* cinfo must stay the first member, since the source callbacks cast the decompressor pointer to
   the island. cinfo also points at err, src and progress inside this same block, so an island must
   not be copied or moved once island_init has run. */
struct jpeg_island {
  struct jpeg_decompress_struct cinfo;
  struct island_error err;
  struct jpeg_source_mgr src;
  struct jpeg_progress_mgr progress;
  const unsigned char* data;
  size_t size;
  /* Set by source_init and cleared by the first fill, so the real bytes are handed out once and
     end-of-image markers after that. */
  int start_of_file;
};

/* libjpeg does not expect this routine to return. The message is formatted before the jump,
   because the setjmp branch has only err->message to report. */
static void island_error_exit(j_common_ptr cinfo) {
  struct island_error* err = (struct island_error*)cinfo->err;
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

/* Takes the place of the default routine, which prints to stderr; warnings about damaged data stay
   silent and do not stop the decode. */
static void island_output_message(j_common_ptr cinfo) { (void)cinfo; }

/* The standard allows any number of scans, and libjpeg walks every block of the image for each, also
 * for a scan without data: a few hundred kilobytes of empty scans would hold a decode for seconds.
 * Past the limit the decode ends as an error does. */
static void island_progress(j_common_ptr cinfo) {
  const j_decompress_ptr d = (j_decompress_ptr)cinfo;
  /* Scans are counted from 1, so scan 100 still passes and scan 101 ends the decode. */
  if (d->input_scan_number <= JPEG_ISLAND_MAX_SCANS) return;
  struct island_error* err = (struct island_error*)cinfo->err;
  snprintf(err->message, sizeof err->message, "more than %d scans", JPEG_ISLAND_MAX_SCANS);
  longjmp(err->jump, 1);
}

/* ---- Memory source: the whole image at once, then end-of-image markers for ever, so a truncated
 * image ends cleanly. */

static const JOCTET end_of_image[2] = {0xFF, JPEG_EOI};

static void source_init(j_decompress_ptr cinfo) {
  struct jpeg_island* island = (struct jpeg_island*)cinfo;
  island->start_of_file = 1;
}

/* The answer is always TRUE, so libjpeg never suspends to wait for more input. An empty image gets
   the end marker at once, which libjpeg then rejects because no start marker came first. */
static boolean source_fill(j_decompress_ptr cinfo) {
  struct jpeg_island* island = (struct jpeg_island*)cinfo;
  if (island->start_of_file && island->size > 0) {
    island->src.next_input_byte = island->data;
    island->src.bytes_in_buffer = island->size;
  } else {
    island->src.next_input_byte = end_of_image;
    island->src.bytes_in_buffer = sizeof end_of_image;
  }
  island->start_of_file = 0;
  return TRUE;
}

static void source_skip(j_decompress_ptr cinfo, long count) {
  struct jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  /* A skip may run past the real data. With 5 bytes left, a skip of 10 uses up those 5, then two
     refills of 2, and the remaining 1 is taken from the third refill below. */
  while ((size_t)count > src->bytes_in_buffer) {
    count -= (long)src->bytes_in_buffer;
    source_fill(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= (size_t)count;
}

static void source_term(j_decompress_ptr cinfo) { (void)cinfo; }

/* ---- Standard Huffman tables (ITU-T T.81 Annex K.3) ---- */

static const UINT8 dc_luma_bits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
static const UINT8 dc_chroma_bits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
static const UINT8 dc_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
static const UINT8 ac_luma_bits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
static const UINT8 ac_luma_values[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
static const UINT8 ac_chroma_bits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
static const UINT8 ac_chroma_values[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

static void set_table(j_decompress_ptr cinfo, JHUFF_TBL** slot, const UINT8* bits, const UINT8* values,
                      size_t count) {
  /* The table comes from libjpeg's permanent pool, so it outlives jpeg_abort_decompress and is
     allocated once, then overwritten for each frame. */
  if (*slot == NULL) *slot = jpeg_alloc_huff_table((j_common_ptr)cinfo);
  /* Entry n of bits is the number of codes n bits long and entry 0 is unused, hence 17 bytes. */
  memcpy((*slot)->bits, bits, 17);
  memcpy((*slot)->huffval, values, count);
  (*slot)->sent_table = FALSE;
}

/* As if the image had carried one DHT segment with the four standard tables. */
static void standard_huffman(j_decompress_ptr cinfo) {
  set_table(cinfo, &cinfo->dc_huff_tbl_ptrs[0], dc_luma_bits, dc_values, sizeof dc_values);
  set_table(cinfo, &cinfo->dc_huff_tbl_ptrs[1], dc_chroma_bits, dc_values, sizeof dc_values);
  set_table(cinfo, &cinfo->ac_huff_tbl_ptrs[0], ac_luma_bits, ac_luma_values, sizeof ac_luma_values);
  set_table(cinfo, &cinfo->ac_huff_tbl_ptrs[1], ac_chroma_bits, ac_chroma_values, sizeof ac_chroma_values);
}

static int island_init(struct jpeg_island* island) {
  island->cinfo.err = jpeg_std_error(&island->err.pub);
  island->err.pub.error_exit = island_error_exit;
  island->err.pub.output_message = island_output_message;
  /* Creating the decompressor allocates memory and can fail, so the jump target has to exist
     before that call. */
  if (setjmp(island->err.jump)) {
    jpeg_destroy_decompress(&island->cinfo);
    return 0;
  }
  jpeg_create_decompress(&island->cinfo);
  /* jpeg_create_decompress clears the whole struct except the error manager, so the source and the
     progress hook can only be attached after it. */
  island->src.init_source = source_init;
  island->src.fill_input_buffer = source_fill;
  island->src.skip_input_data = source_skip;
  island->src.resync_to_restart = jpeg_resync_to_restart;
  island->src.term_source = source_term;
  island->cinfo.src = &island->src;
  island->progress.progress_monitor = island_progress;
  island->cinfo.progress = &island->progress;
  return 1;
}

struct jpeg_island* jpeg_island_create(void) {
  struct jpeg_island* island = (struct jpeg_island*)calloc(1, sizeof *island);
  if (island && !island_init(island)) {
    free(island);
    island = NULL;
  }
  return island;
}

void jpeg_island_destroy(struct jpeg_island* island) {
  if (!island) return;
  jpeg_destroy_decompress(&island->cinfo);
  free(island);
}

/* Ends an image that libjpeg itself accepted. The abort puts the decompressor back into its idle
   state, so the same island can take the next frame. */
static int refuse(struct jpeg_island* island, char* error, size_t error_size, const char* why) {
  jpeg_abort_decompress(&island->cinfo);
  snprintf(error, error_size, "%s", why);
  return 0;
}

/* Only borrows the bytes; they must stay in place until the calling function returns. The buffer
   count of 0 makes libjpeg's first read go through source_fill. */
static void attach(struct jpeg_island* island, const unsigned char* data, size_t size) {
  island->data = data;
  island->size = size;
  island->src.next_input_byte = NULL;
  island->src.bytes_in_buffer = 0;
}

int jpeg_island_header(struct jpeg_island* island, const unsigned char* data, size_t size, int* width, int* height,
                       int* components, char* error, size_t error_size) {
  struct jpeg_decompress_struct* cinfo = &island->cinfo;
  /* A libjpeg error further down comes back here with a nonzero value. Aborting instead of
     destroying keeps the island usable for another image. */
  if (setjmp(island->err.jump)) {
    jpeg_abort_decompress(cinfo);
    snprintf(error, error_size, "%s", island->err.message);
    return 0;
  }
  attach(island, data, size);
  /* TRUE makes a stream that holds only tables an error, so the sizes read below belong to a real
     image. */
  jpeg_read_header(cinfo, TRUE);
  *width = (int)cinfo->image_width;
  *height = (int)cinfo->image_height;
  *components = cinfo->num_components;
  jpeg_abort_decompress(cinfo);
  return 1;
}

int jpeg_island_decode(struct jpeg_island* island, const unsigned char* data, size_t size, int output,
                       int width, int height, unsigned char* out, char* error, size_t error_size) {
  struct jpeg_decompress_struct* cinfo = &island->cinfo;
  if (setjmp(island->err.jump)) {
    jpeg_abort_decompress(cinfo);
    snprintf(error, error_size, "%s", island->err.message);
    return 0;
  }
  attach(island, data, size);
  /* Tables stay in the decompressor from frame to frame: a frame without DHT segments must find the
   * standard ones there, not those an earlier frame brought. */
  standard_huffman(cinfo);
  jpeg_read_header(cinfo, TRUE);
  /* This has to come before any row is written: out is sized by the caller for width x height, not
     for what the header claims. */
  if ((int)cinfo->image_width != width || (int)cinfo->image_height != height)
    return refuse(island, error, error_size, "an image of another size than expected");
  if (cinfo->num_components != 3 && cinfo->num_components != 1)
    return refuse(island, error, error_size, "a frame that is neither colour nor greyscale");
  const int grey = cinfo->num_components == 1;
  /* jpeg_read_header chooses a default colour space and jpeg_start_decompress fixes it, so the
     choice is made between the two. */
  cinfo->out_color_space = grey ? JCS_GRAYSCALE : (output == JPEG_ISLAND_YCBCR ? JCS_YCbCr : JCS_RGB);
  jpeg_start_decompress(cinfo);
  const size_t stride = (size_t)width * 3;
  while (cinfo->output_scanline < cinfo->output_height) {
    /* Taken before the read, because jpeg_read_scanlines advances output_scanline. A grey row
       fills just the first third of its space, which leaves room to widen it. */
    unsigned char* row = out + (size_t)cinfo->output_scanline * stride;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(cinfo, rows, 1);
    if (grey) {
      /* Widen in place from the right so no sample is overwritten before it is read. */
      for (int x = width - 1; x >= 0; --x) {
        /* Copied out first, since at x = 0 the writes land on the sample itself. In a row of width
           2, sample 1 goes to bytes 3 to 5, then sample 0 to bytes 0 to 2. */
        const unsigned char g = row[x];
        row[3 * x] = g;
        row[3 * x + 1] = output == JPEG_ISLAND_YCBCR ? 128 : g;
        row[3 * x + 2] = output == JPEG_ISLAND_YCBCR ? 128 : g;
      }
    }
  }
  /* Reads on to the end of the image and returns the decompressor to idle, ready for the next
     frame. */
  jpeg_finish_decompress(cinfo);
  return 1;
}
