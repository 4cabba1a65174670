// libpq, loaded on first use like libcurl: linked directly it would bring some
// twenty libraries (TLS, Kerberos, LDAP) into every process that creates an
// object, though most agents write to an embedded SQLite file. Include this
// instead of <libpq-fe.h>: the calls keep their names and go through the
// loaded library. Every function used must be listed below; the class library
// is linked with -z defs, so one that is not fails the build.
#pragma once

#include <libpq-fe.h>

#include "platform/posix/dynamic_library.h"

#define GLIMRA_LIBPQ_FUNCTIONS(X) \
  X(PQclear) \
  X(PQcmdTuples) \
  X(PQconnectdbParams) \
  X(PQenterPipelineMode) \
  X(PQerrorMessage) \
  X(PQexec) \
  X(PQexecPrepared) \
  X(PQexitPipelineMode) \
  X(PQfinish) \
  X(PQfname) \
  X(PQftype) \
  X(PQgetResult) \
  X(PQgetisnull) \
  X(PQgetvalue) \
  X(PQnfields) \
  X(PQntuples) \
  X(PQpipelineSync) \
  X(PQresultErrorField) \
  X(PQresultStatus) \
  X(PQsendPrepare) \
  X(PQsendQueryParams) \
  X(PQsendQueryPrepared) \
  X(PQsetNoticeProcessor) \
  X(PQstatus)

GLIMRA_LAZY_LIBRARY(Libpq, GLIMRA_LIBPQ_FUNCTIONS)

#define PQclear GLIMRA_LAZY_CALL(Libpq, PQclear)
#define PQcmdTuples GLIMRA_LAZY_CALL(Libpq, PQcmdTuples)
#define PQconnectdbParams GLIMRA_LAZY_CALL(Libpq, PQconnectdbParams)
#define PQenterPipelineMode GLIMRA_LAZY_CALL(Libpq, PQenterPipelineMode)
#define PQerrorMessage GLIMRA_LAZY_CALL(Libpq, PQerrorMessage)
#define PQexec GLIMRA_LAZY_CALL(Libpq, PQexec)
#define PQexecPrepared GLIMRA_LAZY_CALL(Libpq, PQexecPrepared)
#define PQexitPipelineMode GLIMRA_LAZY_CALL(Libpq, PQexitPipelineMode)
#define PQfinish GLIMRA_LAZY_CALL(Libpq, PQfinish)
#define PQfname GLIMRA_LAZY_CALL(Libpq, PQfname)
#define PQftype GLIMRA_LAZY_CALL(Libpq, PQftype)
#define PQgetResult GLIMRA_LAZY_CALL(Libpq, PQgetResult)
#define PQgetisnull GLIMRA_LAZY_CALL(Libpq, PQgetisnull)
#define PQgetvalue GLIMRA_LAZY_CALL(Libpq, PQgetvalue)
#define PQnfields GLIMRA_LAZY_CALL(Libpq, PQnfields)
#define PQntuples GLIMRA_LAZY_CALL(Libpq, PQntuples)
#define PQpipelineSync GLIMRA_LAZY_CALL(Libpq, PQpipelineSync)
#define PQresultErrorField GLIMRA_LAZY_CALL(Libpq, PQresultErrorField)
#define PQresultStatus GLIMRA_LAZY_CALL(Libpq, PQresultStatus)
#define PQsendPrepare GLIMRA_LAZY_CALL(Libpq, PQsendPrepare)
#define PQsendQueryParams GLIMRA_LAZY_CALL(Libpq, PQsendQueryParams)
#define PQsendQueryPrepared GLIMRA_LAZY_CALL(Libpq, PQsendQueryPrepared)
#define PQsetNoticeProcessor GLIMRA_LAZY_CALL(Libpq, PQsetNoticeProcessor)
#define PQstatus GLIMRA_LAZY_CALL(Libpq, PQstatus)
