// libpq, loaded on first use like libcurl: linked directly it would bring some
// twenty libraries (TLS, Kerberos, LDAP) into every process that creates an
// object, though most agents write to an embedded SQLite file.
#pragma once

#include <libpq-fe.h>

namespace glimra::platform::postgresql {

struct LibpqLibrary {
  PGconn* (*connectdb_params)(const char* const*, const char* const*, int);
  ConnStatusType (*status)(const PGconn*);
  char* (*error_message)(const PGconn*);
  void (*finish)(PGconn*);
  PQnoticeProcessor (*set_notice_processor)(PGconn*, PQnoticeProcessor, void*);
  PGresult* (*exec)(PGconn*, const char*);
  PGresult* (*exec_prepared)(PGconn*, const char*, int, const char* const*, const int*, const int*, int);
  int (*enter_pipeline_mode)(PGconn*);
  int (*exit_pipeline_mode)(PGconn*);
  int (*pipeline_sync)(PGconn*);
  int (*send_query_params)(PGconn*, const char*, int, const Oid*, const char* const*, const int*, const int*, int);
  int (*send_prepare)(PGconn*, const char*, const char*, int, const Oid*);
  int (*send_query_prepared)(PGconn*, const char*, int, const char* const*, const int*, const int*, int);
  PGresult* (*get_result)(PGconn*);
  ExecStatusType (*result_status)(const PGresult*);
  char* (*result_error_message)(const PGresult*);
  char* (*result_error_field)(const PGresult*, int);
  int (*ntuples)(const PGresult*);
  int (*nfields)(const PGresult*);
  char* (*fname)(const PGresult*, int);
  Oid (*ftype)(const PGresult*, int);
  char* (*getvalue)(const PGresult*, int, int);
  int (*getisnull)(const PGresult*, int, int);
  char* (*cmd_tuples)(PGresult*);
  void (*clear)(PGresult*);
};

// The loaded library; raises AutomationError 48 ("Error in loading DLL") when
// libpq is not installed.
const LibpqLibrary& Libpq();

}  // namespace glimra::platform::postgresql
