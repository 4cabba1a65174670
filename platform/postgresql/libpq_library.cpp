#include "platform/postgresql/libpq_library.h"

#include <mutex>
#include <string>

#include "platform/posix/dynamic_library.h"

namespace glimra::platform::postgresql {

const LibpqLibrary& Libpq() {
  static LibpqLibrary library{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    DynamicLibrary so("libpq.so.5");
    so.Resolve("PQconnectdbParams", library.connectdb_params);
    so.Resolve("PQstatus", library.status);
    so.Resolve("PQerrorMessage", library.error_message);
    so.Resolve("PQfinish", library.finish);
    so.Resolve("PQsetNoticeProcessor", library.set_notice_processor);
    so.Resolve("PQexec", library.exec);
    so.Resolve("PQexecPrepared", library.exec_prepared);
    so.Resolve("PQenterPipelineMode", library.enter_pipeline_mode);
    so.Resolve("PQexitPipelineMode", library.exit_pipeline_mode);
    so.Resolve("PQpipelineSync", library.pipeline_sync);
    so.Resolve("PQsendQueryParams", library.send_query_params);
    so.Resolve("PQsendPrepare", library.send_prepare);
    so.Resolve("PQsendQueryPrepared", library.send_query_prepared);
    so.Resolve("PQgetResult", library.get_result);
    so.Resolve("PQresultStatus", library.result_status);
    so.Resolve("PQresultErrorMessage", library.result_error_message);
    so.Resolve("PQresultErrorField", library.result_error_field);
    so.Resolve("PQntuples", library.ntuples);
    so.Resolve("PQnfields", library.nfields);
    so.Resolve("PQfname", library.fname);
    so.Resolve("PQftype", library.ftype);
    so.Resolve("PQgetvalue", library.getvalue);
    so.Resolve("PQgetisnull", library.getisnull);
    so.Resolve("PQcmdTuples", library.cmd_tuples);
    so.Resolve("PQclear", library.clear);
    failure = so.Failure("libpq");
  });
  if (!failure.empty()) RaiseLoadFailure(failure);
  return library;
}

}  // namespace glimra::platform::postgresql
