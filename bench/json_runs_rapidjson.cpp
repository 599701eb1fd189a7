// The whole-process peer of `get_job_runs`: reads a run history file with
// RapidJSON (parse to its DOM, walk into records), writes the records back as
// compact JSON and prints "ok REPLY" as ombrevia-invoke does.
//   bench_json_runs_rapidjson FILE
#include <cstdio>
#include <string>

#include "rapidjson_runs.h"
#include "util/fs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  auto text = ombr::read_file_bytes(argv[1]);
  if (!text) return 1;
  auto runs = rjruns::read(*text);
  if (!runs) return 1;
  std::string out = "ok " + rjruns::write(*runs) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
