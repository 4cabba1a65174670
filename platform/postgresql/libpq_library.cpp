#include "platform/postgresql/libpq_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "automation/error.h"

namespace glimra::platform::postgresql {
namespace {

template <class Fn>
void Resolve(void* handle, const char* name, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (fn == nullptr) missing += std::string(" ") + name;
}

}  // namespace

const LibpqLibrary& Libpq() {
  static LibpqLibrary library{};
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      failure = why ? why : "libpq.so.5 not found";
      return;
    }
    std::string missing;
    Resolve(handle, "PQconnectdbParams", library.connectdb_params, missing);
    Resolve(handle, "PQstatus", library.status, missing);
    Resolve(handle, "PQerrorMessage", library.error_message, missing);
    Resolve(handle, "PQfinish", library.finish, missing);
    Resolve(handle, "PQsetNoticeProcessor", library.set_notice_processor, missing);
    Resolve(handle, "PQexec", library.exec, missing);
    Resolve(handle, "PQexecPrepared", library.exec_prepared, missing);
    Resolve(handle, "PQenterPipelineMode", library.enter_pipeline_mode, missing);
    Resolve(handle, "PQexitPipelineMode", library.exit_pipeline_mode, missing);
    Resolve(handle, "PQpipelineSync", library.pipeline_sync, missing);
    Resolve(handle, "PQsendQueryParams", library.send_query_params, missing);
    Resolve(handle, "PQsendPrepare", library.send_prepare, missing);
    Resolve(handle, "PQsendQueryPrepared", library.send_query_prepared, missing);
    Resolve(handle, "PQgetResult", library.get_result, missing);
    Resolve(handle, "PQresultStatus", library.result_status, missing);
    Resolve(handle, "PQresultErrorMessage", library.result_error_message, missing);
    Resolve(handle, "PQresultErrorField", library.result_error_field, missing);
    Resolve(handle, "PQntuples", library.ntuples, missing);
    Resolve(handle, "PQnfields", library.nfields, missing);
    Resolve(handle, "PQfname", library.fname, missing);
    Resolve(handle, "PQftype", library.ftype, missing);
    Resolve(handle, "PQgetvalue", library.getvalue, missing);
    Resolve(handle, "PQgetisnull", library.getisnull, missing);
    Resolve(handle, "PQcmdTuples", library.cmd_tuples, missing);
    Resolve(handle, "PQclear", library.clear, missing);
    if (!missing.empty()) failure = "libpq lacks" + missing;
  });
  if (!failure.empty()) throw automation::AutomationError(48, "Error in loading DLL: " + failure);
  return library;
}

}  // namespace glimra::platform::postgresql
