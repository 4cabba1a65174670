// libxml2, loaded on first use: only the XML checks and the JUnit import use
// it, and linked it brings ICU's data, lzma and zlib into every process that
// creates an object. Include this instead of the <libxml/…> headers: the calls
// keep their names and go through the loaded library (xmlFree, a variable
// there, through its address). Every function used must be listed below; the
// class library is linked with -z defs, so one that is not fails the build.
#pragma once

#include <libxml/globals.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlschemas.h>

#include "platform/posix/dynamic_library.h"

// libxml2 reports a local file it cannot open with these two (exported, not
// declared in its public headers); the loader of xml_guard.cpp says the same.
extern "C" {
// Declared here, before the renaming #defines below, because the list names it and needs a
// declaration in scope. Declared after those #defines, the name in this very declaration would be
// replaced by the lazy call. No libxml2 header checks these signatures against the library, so any
// change to them must match what libxml2 exports.
void __xmlIOErr(int domain, int code, const char* extra);
// ctx is typed void* so that callers can pass their parser context without a cast. Like
// __xmlIOErr, every use after the #defines below goes through the lazy call.
void __xmlLoaderErr(void* ctx, const char* msg, const char* filename);
}

// Each entry is handed to X, so a macro given this list meets every function once, by its plain
// libxml2 name. GLIMRA_LAZY_LIBRARY below is such a macro. A new call needs both an entry here and
// a matching #define further down. The entry is what the lazy library is built from; the #define
// is what sends the caller's uses of the name to it.
#define GLIMRA_LIBXML2_FUNCTIONS(X) \
  X(__xmlIOErr) \
  X(__xmlLoaderErr) \
  X(__xmlStructuredError) \
  X(__xmlStructuredErrorContext) \
  X(xmlCanonicPath) \
  X(xmlCtxtReadIO) \
  X(xmlDocGetRootElement) \
  X(xmlFree) \
  X(xmlFreeDoc) \
  X(xmlFreeParserCtxt) \
  X(xmlFreeParserInputBuffer) \
  X(xmlFreeTextReader) \
  X(xmlGetDocEntity) \
  X(xmlGetExternalEntityLoader) \
  X(xmlGetLineNo) \
  X(xmlHasProp) \
  X(xmlNewIOInputStream) \
  X(xmlNewParserCtxt) \
  X(xmlParserGetDirectory) \
  X(xmlParserInputBufferCreateIO) \
  X(xmlReaderForIO) \
  X(xmlSchemaFree) \
  X(xmlSchemaFreeParserCtxt) \
  X(xmlSchemaFreeValidCtxt) \
  X(xmlSchemaNewDocParserCtxt) \
  X(xmlSchemaNewValidCtxt) \
  X(xmlSchemaParse) \
  X(xmlSchemaSetParserStructuredErrors) \
  X(xmlSchemaSetValidStructuredErrors) \
  X(xmlSetExternalEntityLoader) \
  X(xmlSetStructuredErrorFunc) \
  X(xmlStrdup) \
  X(xmlTextReaderConstLocalName) \
  X(xmlTextReaderConstValue) \
  X(xmlTextReaderCurrentNode) \
  X(xmlTextReaderDepth) \
  X(xmlTextReaderGetAttribute) \
  X(xmlTextReaderGetParserColumnNumber) \
  X(xmlTextReaderGetParserLineNumber) \
  X(xmlTextReaderIsEmptyElement) \
  X(xmlTextReaderNodeType) \
  X(xmlTextReaderRead) \
  X(xmlTextReaderSchemaValidateCtxt) \
  X(xmlTextReaderSetStructuredErrorHandler) \
  X(xmlURIUnescapeString)

// This must come before the #defines below. An argument of a function-like macro is expanded
// before it is substituted, so with those #defines already in force each list entry would reach X
// as GLIMRA_LAZY_CALL(...) instead of the plain name. The #defines themselves do not recurse:
// during its own expansion a macro's name is not expanded again, so GLIMRA_LAZY_CALL still
// receives, say, xmlTextReaderRead as written. Libxml is the name xml_library.cpp defines with the
// soname; OpenPostgres calls Libpq(), declared the same way, to load its library ahead of use.
GLIMRA_LAZY_LIBRARY(Libxml, GLIMRA_LIBXML2_FUNCTIONS)

#define __xmlIOErr GLIMRA_LAZY_CALL(Libxml, __xmlIOErr)
#define __xmlLoaderErr GLIMRA_LAZY_CALL(Libxml, __xmlLoaderErr)
#define __xmlStructuredError GLIMRA_LAZY_CALL(Libxml, __xmlStructuredError)
#define __xmlStructuredErrorContext GLIMRA_LAZY_CALL(Libxml, __xmlStructuredErrorContext)
#define xmlCanonicPath GLIMRA_LAZY_CALL(Libxml, xmlCanonicPath)
#define xmlCtxtReadIO GLIMRA_LAZY_CALL(Libxml, xmlCtxtReadIO)
#define xmlDocGetRootElement GLIMRA_LAZY_CALL(Libxml, xmlDocGetRootElement)
#define xmlFree (*GLIMRA_LAZY_CALL(Libxml, xmlFree))
#define xmlFreeDoc GLIMRA_LAZY_CALL(Libxml, xmlFreeDoc)
#define xmlFreeParserCtxt GLIMRA_LAZY_CALL(Libxml, xmlFreeParserCtxt)
#define xmlFreeParserInputBuffer GLIMRA_LAZY_CALL(Libxml, xmlFreeParserInputBuffer)
#define xmlFreeTextReader GLIMRA_LAZY_CALL(Libxml, xmlFreeTextReader)
#define xmlGetDocEntity GLIMRA_LAZY_CALL(Libxml, xmlGetDocEntity)
#define xmlGetExternalEntityLoader GLIMRA_LAZY_CALL(Libxml, xmlGetExternalEntityLoader)
#define xmlGetLineNo GLIMRA_LAZY_CALL(Libxml, xmlGetLineNo)
#define xmlHasProp GLIMRA_LAZY_CALL(Libxml, xmlHasProp)
#define xmlNewIOInputStream GLIMRA_LAZY_CALL(Libxml, xmlNewIOInputStream)
#define xmlNewParserCtxt GLIMRA_LAZY_CALL(Libxml, xmlNewParserCtxt)
#define xmlParserGetDirectory GLIMRA_LAZY_CALL(Libxml, xmlParserGetDirectory)
#define xmlParserInputBufferCreateIO GLIMRA_LAZY_CALL(Libxml, xmlParserInputBufferCreateIO)
#define xmlReaderForIO GLIMRA_LAZY_CALL(Libxml, xmlReaderForIO)
#define xmlSchemaFree GLIMRA_LAZY_CALL(Libxml, xmlSchemaFree)
#define xmlSchemaFreeParserCtxt GLIMRA_LAZY_CALL(Libxml, xmlSchemaFreeParserCtxt)
#define xmlSchemaFreeValidCtxt GLIMRA_LAZY_CALL(Libxml, xmlSchemaFreeValidCtxt)
#define xmlSchemaNewDocParserCtxt GLIMRA_LAZY_CALL(Libxml, xmlSchemaNewDocParserCtxt)
#define xmlSchemaNewValidCtxt GLIMRA_LAZY_CALL(Libxml, xmlSchemaNewValidCtxt)
#define xmlSchemaParse GLIMRA_LAZY_CALL(Libxml, xmlSchemaParse)
#define xmlSchemaSetParserStructuredErrors GLIMRA_LAZY_CALL(Libxml, xmlSchemaSetParserStructuredErrors)
#define xmlSchemaSetValidStructuredErrors GLIMRA_LAZY_CALL(Libxml, xmlSchemaSetValidStructuredErrors)
#define xmlSetExternalEntityLoader GLIMRA_LAZY_CALL(Libxml, xmlSetExternalEntityLoader)
#define xmlSetStructuredErrorFunc GLIMRA_LAZY_CALL(Libxml, xmlSetStructuredErrorFunc)
#define xmlStrdup GLIMRA_LAZY_CALL(Libxml, xmlStrdup)
#define xmlTextReaderConstLocalName GLIMRA_LAZY_CALL(Libxml, xmlTextReaderConstLocalName)
#define xmlTextReaderConstValue GLIMRA_LAZY_CALL(Libxml, xmlTextReaderConstValue)
#define xmlTextReaderCurrentNode GLIMRA_LAZY_CALL(Libxml, xmlTextReaderCurrentNode)
#define xmlTextReaderDepth GLIMRA_LAZY_CALL(Libxml, xmlTextReaderDepth)
#define xmlTextReaderGetAttribute GLIMRA_LAZY_CALL(Libxml, xmlTextReaderGetAttribute)
#define xmlTextReaderGetParserColumnNumber GLIMRA_LAZY_CALL(Libxml, xmlTextReaderGetParserColumnNumber)
#define xmlTextReaderGetParserLineNumber GLIMRA_LAZY_CALL(Libxml, xmlTextReaderGetParserLineNumber)
#define xmlTextReaderIsEmptyElement GLIMRA_LAZY_CALL(Libxml, xmlTextReaderIsEmptyElement)
#define xmlTextReaderNodeType GLIMRA_LAZY_CALL(Libxml, xmlTextReaderNodeType)
#define xmlTextReaderRead GLIMRA_LAZY_CALL(Libxml, xmlTextReaderRead)
#define xmlTextReaderSchemaValidateCtxt GLIMRA_LAZY_CALL(Libxml, xmlTextReaderSchemaValidateCtxt)
#define xmlTextReaderSetStructuredErrorHandler GLIMRA_LAZY_CALL(Libxml, xmlTextReaderSetStructuredErrorHandler)
#define xmlURIUnescapeString GLIMRA_LAZY_CALL(Libxml, xmlURIUnescapeString)
