// libpng, loaded on first use: only pictures and the report's thumbnails
// need it. Include this instead of <png.h>: the calls keep their names and go
// through the loaded library (png_jmpbuf expands to png_set_longjmp_fn, so it
// does too). Every function used must be listed below; the class library is
// linked with -z defs, so one that is not fails the build.
#pragma once

#include <png.h>

#include "platform/posix/dynamic_library.h"

#define GLIMRA_PNG_FUNCTIONS(X) \
  X(png_create_info_struct) \
  X(png_create_write_struct) \
  X(png_destroy_write_struct) \
  X(png_get_error_ptr) \
  X(png_get_io_ptr) \
  X(png_image_begin_read_from_memory) \
  X(png_image_finish_read) \
  X(png_image_free) \
  X(png_longjmp) \
  X(png_set_IHDR) \
  X(png_set_compression_level) \
  X(png_set_filter) \
  X(png_set_longjmp_fn) \
  X(png_set_write_fn) \
  X(png_write_end) \
  X(png_write_info) \
  X(png_write_row)

GLIMRA_LAZY_LIBRARY(Png, GLIMRA_PNG_FUNCTIONS)

#define png_create_info_struct GLIMRA_LAZY_CALL(Png, png_create_info_struct)
#define png_create_write_struct GLIMRA_LAZY_CALL(Png, png_create_write_struct)
#define png_destroy_write_struct GLIMRA_LAZY_CALL(Png, png_destroy_write_struct)
#define png_get_error_ptr GLIMRA_LAZY_CALL(Png, png_get_error_ptr)
#define png_get_io_ptr GLIMRA_LAZY_CALL(Png, png_get_io_ptr)
#define png_image_begin_read_from_memory GLIMRA_LAZY_CALL(Png, png_image_begin_read_from_memory)
#define png_image_finish_read GLIMRA_LAZY_CALL(Png, png_image_finish_read)
#define png_image_free GLIMRA_LAZY_CALL(Png, png_image_free)
#define png_longjmp GLIMRA_LAZY_CALL(Png, png_longjmp)
#define png_set_IHDR GLIMRA_LAZY_CALL(Png, png_set_IHDR)
#define png_set_compression_level GLIMRA_LAZY_CALL(Png, png_set_compression_level)
#define png_set_filter GLIMRA_LAZY_CALL(Png, png_set_filter)
#define png_set_longjmp_fn GLIMRA_LAZY_CALL(Png, png_set_longjmp_fn)
#define png_set_write_fn GLIMRA_LAZY_CALL(Png, png_set_write_fn)
#define png_write_end GLIMRA_LAZY_CALL(Png, png_write_end)
#define png_write_info GLIMRA_LAZY_CALL(Png, png_write_info)
#define png_write_row GLIMRA_LAZY_CALL(Png, png_write_row)
