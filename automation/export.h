// Symbols of the runtime that class libraries built with hidden visibility
// share with their hosts: error types must be one type on both sides of dlopen.
#pragma once

#define GLIMRA_API __attribute__((visibility("default")))
