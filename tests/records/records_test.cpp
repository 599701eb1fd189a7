/*
 * Pins the exact JSON text and error messages of the record types, read from raw text or from a
 * parsed JSON value and written in compact or pretty form. Most tests run tables of inputs through
 * four small templates that return either the rewritten record or its error as a string. The two
 * readers differ on purpose in what the tests expect: text errors end in a line and column, value
 * errors do not. Other tests cover the sealing of secrets, where the same key has to be used for
 * writing and reading, and the key file that lets a later sealer open earlier seals.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "records/forms.h"
#include "records/sealer.h"

using namespace ombr;

namespace {

// Reads straight from text, so the message includes the position. A successful read gives "(ok)",
// which makes an unexpected success show up as an ordinary mismatch.
template <class T>
std::string text_error(std::string_view text) {
  auto r = rec::from_text<T>(text);
  return r ? std::string("(ok)") : r.error();
}

// Parses to a JSON value first, so the input must be well-formed JSON and the message has no
// position. By then repeated keys are already merged, so duplicate fields can only be tested
// through the text reader.
template <class T>
std::string value_error(std::string_view json) {
  auto r = rec::from_value<T>(json::parse(json).value());
  return r ? std::string("(ok)") : r.error();
}

// The "error: " prefix lets one table column hold either the rewritten record or the message.
template <class T>
std::string round_trip_value(std::string_view json) {
  auto r = rec::from_value<T>(json::parse(json).value());
  return r ? rec::to_compact(*r) : "error: " + r.error();
}

template <class T>
std::string round_trip_text(std::string_view text) {
  auto r = rec::from_text<T>(text);
  return r ? rec::to_compact(*r) : "error: " + r.error();
}

// Leaves out the optional keys and gives the time with milliseconds, so the tests that use it also
// show what the writer fills in and normalizes.
constexpr const char* kJob =
    R"({"id":"a1","name":"N","enabled":true,"schedule":{"type":"Daily","hour":9,"minute":30},)"
    R"("prompt":"p","model":"m","enabled_builtin_tools":[],"created_at":"2025-03-01T08:15:42.000Z"})";

}  // namespace

TEST(Records, JobWrittenWithEveryKeyInDeclaredOrder) {
  // Absent optional fields are written as null and absent steps as an empty list, so the output
  // has all fifteen keys. The zero fraction in created_at disappears: 08:15:42.000Z becomes
  // 08:15:42Z.
  EXPECT_EQ(round_trip_text<ScheduledJob>(kJob),
            R"({"id":"a1","name":"N","enabled":true,"schedule":{"type":"Daily","hour":9,"minute":30},)"
            R"("prompt":"p","model":"m","system_prompt":null,"enabled_builtin_tools":[],)"
            R"("output_file":null,"created_at":"2025-03-01T08:15:42Z","last_run_at":null,)"
            R"("profile_id":null,"profile_name":null,"profile_context":null,"steps":[]})");
}

TEST(Records, PrettyJobListLayout) {
  auto job = rec::from_text<ScheduledJob>(kJob).value();
  std::string text = rec::to_pretty(std::vector<ScheduledJob>{job});
  // Two spaces per level, empty lists kept on one line, and no line break after the last bracket.
  EXPECT_EQ(text,
            "[\n  {\n    \"id\": \"a1\",\n    \"name\": \"N\",\n    \"enabled\": true,\n"
            "    \"schedule\": {\n      \"type\": \"Daily\",\n      \"hour\": 9,\n      \"minute\": 30\n"
            "    },\n    \"prompt\": \"p\",\n    \"model\": \"m\",\n    \"system_prompt\": null,\n"
            "    \"enabled_builtin_tools\": [],\n    \"output_file\": null,\n"
            "    \"created_at\": \"2025-03-01T08:15:42Z\",\n    \"last_run_at\": null,\n"
            "    \"profile_id\": null,\n    \"profile_name\": null,\n    \"profile_context\": null,\n"
            "    \"steps\": []\n  }\n]");
  EXPECT_EQ(rec::to_pretty(std::vector<ScheduledJob>{}), "[]");
}

TEST(Records, JobReaderErrors) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"ID":"a1"})", "missing field `id`"},
      {R"({"id":"a1","name":"N","enabled":true,"schedule":{"type":"Manual"},"prompt":"p"})",
       "missing field `model`"},
      {R"(["a1","N",true,["Manual"],"p","m",null,[],null,"2025-01-01T00:00:00Z"])",
       "invalid length 10, expected struct ScheduledJob with 15 elements"},
      {R"(["a1","N",true,["Manual"],"p","m",null,[],null,"2025-01-01T00:00:00Z",null,null,null,null,[],1])",
       "invalid length 16, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct ScheduledJob"},
      {R"({"id":"a1","name":"N","enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"a1","steps":null})", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<ScheduledJob>(c.json), c.error) << c.json;
  // The array form has to reach last_run_at, the eleventh element: ten fail above, eleven pass
  // here, and the four after it take defaults. Comparing the first ten characters is enough to
  // tell a record from an "error: " text.
  EXPECT_EQ(round_trip_value<ScheduledJob>(
                R"(["a1","N",true,["Manual"],"p","m",null,[],null,"2025-01-01T00:00:00Z",null])")
                .substr(0, 10),
            R"({"id":"a1")");
}

TEST(Records, ScheduleVariants) {
  // The tag may stand anywhere in an object but must come first in an array, and keys that belong
  // to another variant are dropped. Array lengths in the errors do not count the tag: ["Daily",9]
  // is length 1. The reader checks the number type, not the clock range, so 25 is kept as an hour
  // while 9.0 and -1 fail.
  struct Case {
    const char* json;
    const char* result;  // compact form or the error
  } cases[] = {
      {R"({"hour":9,"minute":30,"type":"Daily"})", R"({"type":"Daily","hour":9,"minute":30})"},
      {R"({"type":"Interval","hours":2,"hour":9})", R"({"type":"Interval","hours":2})"},
      {R"({"type":"Manual","hour":9,"minute":0})", R"({"type":"Manual"})"},
      {R"(["Weekly",0,8,0])", R"({"type":"Weekly","weekday":0,"hour":8,"minute":0})"},
      {R"({"type":"daily","hour":9,"minute":30})",
       "error: unknown variant `daily`, expected one of `Daily`, `Interval`, `Weekly`, `Manual`"},
      {R"({"type":"Interval"})", "error: missing field `hours`"},
      {R"({"type":"Weekly","hour":9,"minute":0})", "error: missing field `weekday`"},
      {R"({"hour":9})", "error: missing field `type`"},
      {R"({"type":5})", "error: invalid type: integer `5`, expected variant identifier"},
      {R"(["Manual",3])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"(["Daily",9])", "error: invalid length 1, expected struct variant JobSchedule::Daily with 2 elements"},
      {R"(["Interval"])", "error: invalid length 0, expected struct variant JobSchedule::Interval with 1 element"},
      {R"([])", "error: missing field `type`"},
      {R"("Daily")", "error: invalid type: string \"Daily\", expected internally tagged enum JobSchedule"},
      {R"({"type":"Daily","hour":9.0,"minute":0})", "error: invalid type: floating point `9.0`, expected u32"},
      {R"({"type":"Daily","hour":"9","minute":0})", "error: invalid type: string \"9\", expected u32"},
      {R"({"type":"Daily","hour":-1,"minute":0})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"Daily","hour":25,"minute":0})", R"({"type":"Daily","hour":25,"minute":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip_value<JobSchedule>(c.json), c.result) << c.json;
}

TEST(Records, TextReaderPositionsAndDuplicates) {
  // Column 14 is the closing quote of the second "id" key: the duplicate is found once the key is
  // read, before its value.
  EXPECT_EQ(text_error<JobStep>(R"({"id":"a","id":"b","step_type":"t"})"),
            "duplicate field `id` at line 1 column 14");
  // A missing field is only known at the closing brace, here column 2.
  EXPECT_EQ(text_error<JobStep>("{}"), "missing field `id` at line 1 column 2");
  // JobStep has five fields, and the column is that of the sixth element. The value reader words
  // the same mistake as an invalid length instead.
  EXPECT_EQ(text_error<JobStep>(R"(["a","b",null,null,null,1])"), "trailing characters at line 1 column 25");
  EXPECT_EQ(text_error<JobStep>(R"({"id":"a","step_type":"t","instruction":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 41");
  // For a tagged type the duplicate is reported at the closing brace, column 29, not at the second
  // key as for a plain struct.
  EXPECT_EQ(text_error<AuthConfig>(R"({"type":"none","type":"none"})"),
            "duplicate field `type` at line 1 column 29");
  // Inside a JSON value a repeated key keeps its last value.
  auto srv = rec::from_text<JobMCPServer>(
      R"({"id":"s","name":"n","command":"c","args":[],"env":{"A":"1","A":"2"}})");
  ASSERT_TRUE(srv);
  EXPECT_EQ(srv->env.at("A"), "2");
}

TEST(Records, StepsSnapshotsAndServers) {
  struct Case {
    const char* json;
    const char* result;
  } steps[] = {
      {R"({"id":"s","step_type":"note"})",
       R"({"id":"s","step_type":"note","instruction":null,"tool_name":null,"tool_hint":null})"},
      {R"(["s","text"])",
       R"({"id":"s","step_type":"text","instruction":null,"tool_name":null,"tool_hint":null})"},
      {R"(["s"])", "error: invalid length 1, expected struct JobStep with 5 elements"},
      {R"([])", "error: invalid length 0, expected struct JobStep with 5 elements"},
  };
  for (const auto& c : steps) EXPECT_EQ(round_trip_value<JobStep>(c.json), c.result) << c.json;

  // A missing auth, the sixth field, becomes type none. The env before it has no default, as the
  // next check shows for the object form.
  EXPECT_EQ(round_trip_value<JobMCPServer>(R"(["s","n","c",[],{}])"),
            R"({"id":"s","name":"n","command":"c","args":[],"env":{},"auth":{"type":"none"}})");
  EXPECT_EQ(value_error<JobMCPServer>(R"({"id":"s","name":"n","command":"c","args":[]})"),
            "missing field `env`");
  EXPECT_EQ(value_error<JobProfileContext>(R"({"ollama_host":""})"), "missing field `allowed_dirs`");
  // snapshot_at is kept as plain text, so "yesterday" survives, whereas job and run times are
  // rewritten in UTC. The unknown key "enabled" is ignored and not written back.
  EXPECT_EQ(round_trip_value<JobProfileContext>(
                R"({"ollama_host":"","allowed_dirs":[],"openapi_specs":[],"mcp_servers":[],)"
                R"("disabled_mcp_tools":[],"snapshot_at":"yesterday","enabled":true})"),
            R"({"ollama_host":"","allowed_dirs":[],"openapi_specs":[],"mcp_servers":[],)"
            R"("disabled_mcp_tools":[],"snapshot_at":"yesterday"})");
}

TEST(Records, AuthConfigForms) {
  // Texts missing from the chosen variant are filled in as empty, in the short array form as well,
  // unlike the schedule variants, where a missing number is an error. Keys of other variants are
  // dropped. A null is refused, whether as the whole value or as one member, and the tag must
  // match in case.
  struct Case {
    const char* json;
    const char* result;
  } cases[] = {
      {R"({"type":"bearer"})", R"({"type":"bearer","bearer_token":""})"},
      {R"({"bearer_token":"x","type":"basic"})", R"({"type":"basic","basic_username":"","basic_password":""})"},
      {R"({"type":"none","api_key_value":"k"})", R"({"type":"none"})"},
      {R"({"type":"oauth2","token_url":"t"})",
       R"({"type":"oauth2","token_url":"t","client_id":"","client_secret":"","scope":"",)"
       R"("authorization_url":"","access_token":"","refresh_token":""})"},
      {R"(["apikey","X-Key"])", R"({"type":"apikey","api_key_header":"X-Key","api_key_value":""})"},
      {R"(["bearer","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"Bearer"})",
       "error: unknown variant `Bearer`, expected one of `none`, `bearer`, `apikey`, `basic`, `oauth2`"},
      {R"({"type":"oauth2","scope":null})", "error: invalid type: null, expected a string"},
      {R"(null)", "error: invalid type: null, expected internally tagged enum AuthConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip_value<AuthConfig>(c.json), c.result) << c.json;
  // An explicit null for auth is an error; it is not read as type none.
  EXPECT_EQ(value_error<JobOpenAPISpec>(R"({"id":"i","title":"t","base_url":"b","spec_json":"{}","auth":null})"),
            "invalid type: null, expected internally tagged enum AuthConfig");
}

TEST(Records, SecretsAreSealedInThePrettyFormOnly) {
  // Fixed keys make the outcome repeatable; this one and the key filled with 9 below differ, so
  // they stand for two users.
  Sealer::Key key{};
  key.fill(7);
  Sealer sealer(key);
  JobMCPServer srv{"s", "n", "https://h", {}, {}, AuthBearer{"tok-123"}};
  JobOpenAPISpec spec{"o", "t", "b", "{}", AuthOAuth2{"u", "c", "sec-9", "", "", "acc-1", ""}};
  // One secret sits in a server and two in a spec, so the checks cover sealing deep inside nested
  // lists, not just at the top level.
  JobProfileContext ctx{"", {}, {spec}, {srv}, {}, "now"};

  // Passing the sealer lets the writer replace the secrets, and reading with the same key restores
  // them.
  std::string pretty = rec::to_pretty(ctx, &sealer);
  for (const char* secret : {"tok-123", "sec-9", "acc-1"}) EXPECT_EQ(pretty.find(secret), std::string::npos);
  EXPECT_NE(pretty.find("\"refresh_token\": \"\""), std::string::npos);  // empty stays ""

  auto back = rec::from_text<JobProfileContext>(pretty, &sealer).value();
  EXPECT_EQ(std::get<AuthBearer>(back.mcp_servers[0].auth).bearer_token, "tok-123");
  EXPECT_EQ(std::get<AuthOAuth2>(back.openapi_specs[0].auth).client_secret, "sec-9");
  // The compact form writes secrets as they are in memory, so equality here shows that they came
  // back unchanged along with the other fields. For the same reason compact output of these
  // records must be handled as secret data.
  EXPECT_EQ(rec::to_compact(back), rec::to_compact(ctx));

  // Plain secrets in a stored file are still read; another user's seal stays as
  // it is, and is written back unchanged (never as "").
  auto plain = rec::from_text<JobMCPServer>(rec::to_compact(srv), &sealer).value();
  EXPECT_EQ(std::get<AuthBearer>(plain.auth).bearer_token, "tok-123");
  Sealer::Key other{};
  other.fill(9);
  Sealer stranger(other);
  // Reading with the wrong key is not an error: the field simply holds the sealed text, which code
  // using the token has to expect. is_sealed tells the two apart.
  auto foreign = rec::from_text<JobProfileContext>(pretty, &stranger).value();
  std::string held = std::get<AuthBearer>(foreign.mcp_servers[0].auth).bearer_token;
  EXPECT_TRUE(Sealer::is_sealed(held)) << held;
  // Text that is already sealed must not be sealed a second time, or the owner could no longer get
  // the secret back with one unseal. The next line checks the same without a sealer.
  EXPECT_EQ(rec::to_pretty(foreign, &stranger), pretty);
  EXPECT_EQ(rec::to_pretty(foreign), pretty);
  // Without a sealer the pretty form never holds a secret in the clear.
  EXPECT_EQ(rec::to_pretty(srv).find("tok-123"), std::string::npos);
}

TEST(Records, UserSealerKeepsItsKeyFile) {
  // The process id keeps test runs that overlap out of each other's directory. Ids are reused, so
  // a leftover directory is removed before the start.
  auto dir = std::filesystem::temp_directory_path() / ("ombr-seal-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto a = SealingKey(dir.string(), nullptr).sealer().value();
  auto sealed = a->seal("s3cret");
  // A second, separate SealingKey on the same directory has to arrive at the same key. If it made
  // a new one, secrets stored by an earlier run could not be opened.
  auto b = SealingKey(dir.string(), nullptr).sealer().value();
  EXPECT_EQ(b->unseal(sealed), std::optional<std::string>("s3cret"));
  // The mask leaves out the set-id and sticky bits; what remains must be exactly read and write
  // for the owner.
  EXPECT_EQ(std::filesystem::status(dir / "secret.key").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(dir);
}

TEST(Records, RunRecords) {
  const char* run =
      R"({"id":"r","job_id":"j","job_name":"n","started_at":"2025-03-01T10:15:42+02:00",)"
      R"("finished_at":"2025-03-01T08:15:43Z","duration_ms":1000,"status":"Error","output":"",)"
      R"("error":null,"ran_at":"2025-03-01T08:15:43Z"})";
  // 10:15:42+02:00 is rewritten as 08:15:42Z. The unknown ran_at is dropped, an absent trace
  // becomes an empty list and an absent profile_name becomes null.
  EXPECT_EQ(round_trip_text<JobRun>(run),
            R"({"id":"r","job_id":"j","job_name":"n","started_at":"2025-03-01T08:15:42Z",)"
            R"("finished_at":"2025-03-01T08:15:43Z","duration_ms":1000,"status":"Error","output":"",)"
            R"("error":null,"trace":[],"profile_name":null})");
  // Lacks duration_ms and status and ends in a comma, so each case appends those two and closes
  // the object.
  std::string base = R"({"id":"r","job_id":"j","job_name":"n","started_at":"2025-03-01T08:15:42Z",)"
                     R"("finished_at":"2025-03-01T08:15:43Z","output":"",)";
  struct Case {
    std::string text;
    // A null pointer means the read must succeed: status may also be given as an object with the
    // variant as its key and null as its value. The trace case names tool_calls although llm_text
    // is absent too, since that one is optional.
    const char* error;
  } cases[] = {
      {base + R"("duration_ms":1,"status":"success"})",
       "unknown variant `success`, expected `Success` or `Error`"},
      {base + R"("duration_ms":1,"status":null})", "expected value"},
      {base + R"("duration_ms":-5,"status":"Success"})", "invalid value: integer `-5`, expected u64"},
      {base + R"("duration_ms":1.5,"status":"Success"})", "invalid type: floating point `1.5`, expected u64"},
      {base + R"("duration_ms":1,"status":"Success","trace":null})", "invalid type: null, expected a sequence"},
      {base + R"("duration_ms":1,"status":"Success","trace":[{"step":0}]})", "missing field `tool_calls`"},
      {base + R"("duration_ms":1,"status":{"Success":null}})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = rec::from_text<JobRun>(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text;
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    // Cuts off the position, which would change with the length of the shared start. If there is
    // none, find returns npos and the whole message is compared.
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), c.error);
  }
  // A tool call that has no result yet is written with an explicit null.
  EXPECT_EQ(round_trip_text<TraceStep>(R"({"step":0,"llm_text":null,"tool_calls":[{"name":"t","args":"{}"}]})"),
            R"({"step":0,"llm_text":null,"tool_calls":[{"name":"t","args":"{}","result":null}]})");
}

TEST(Records, SendMessageArgs) {
  auto full = rec::from_value<SendMessageArgs>(
                  json::parse(R"({"model":"m","message":"hi","system_prompt":"","tools":[]})").value())
                  .value();
  // An absent web_search_results becomes 10, but an explicit null is an error in the first case
  // below. The optional numbers simply stay unset.
  EXPECT_EQ(full.web_search_results, 10u);
  EXPECT_FALSE(full.temperature);
  // Limits follow the field type: 3000000000 is above the i32 maximum of 2147483647, and
  // 9223372036854775808 is one more than an i64 can hold. With both model and message wrong, the
  // error names message, because a parsed object is walked in byte order of its keys, not in
  // document order. The array form has 17 elements, so 18 is one too many.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"model":"m","message":"x","system_prompt":"","tools":[],"web_search_results":null})",
       "invalid type: null, expected u64"},
      {R"({"model":"m","message":"x","system_prompt":"","tools":[],"web_search_results":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"model":"m","message":"x","system_prompt":"","tools":[],"temperature":"0.7"})",
       "invalid type: string \"0.7\", expected f64"},
      {R"({"model":"m","message":"x","system_prompt":"","tools":[],"top_k":40.5})",
       "invalid type: floating point `40.5`, expected i32"},
      {R"({"model":"m","message":"x","system_prompt":"","tools":[],"num_ctx":3000000000})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"model":"m","message":"x","system_prompt":"","tools":[],"seed":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"model":"m","message":"x","system_prompt":"","tools":[],"image_paths":null})",
       "invalid type: null, expected a sequence"},
      {R"({"model":"m","message":"x","system_prompt":"","tools":[5]})",
       "invalid type: integer `5`, expected struct ToolSchema"},
      {R"({"model":5,"message":7})", "invalid type: integer `7`, expected a string"},
      {R"({"tools":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"system_prompt":""})", "missing field `model`"},
      {R"(["m","x",""])", "invalid length 3, expected struct SendMessageArgs with 17 elements"},
      {R"(["m","x","",[],[],null,null,null,null,null,null,null,null,null,10,[],[],1])",
       "invalid length 18, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct SendMessageArgs"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<SendMessageArgs>(c.json), c.error) << c.json;
  auto opt = rec::from_value<SendMessageArgs>(
                 json::parse(R"({"model":"m","message":"x","system_prompt":"","tools":[],)"
                             R"("temperature":1,"stop":null,"num_predict":-1,"webSearchResults":3})")
                     .value())
                 .value();
  // A whole number is accepted where a floating point value is expected, though 40.5 is refused
  // for an integer above.
  EXPECT_EQ(*opt.temperature, 1.0);
  EXPECT_FALSE(opt.stop);
  EXPECT_EQ(*opt.num_predict, -1);
  // The camel-case key is unknown and therefore ignored, so the default of 10 stands instead of 3.
  EXPECT_EQ(opt.web_search_results, 10u);
}

TEST(Records, ToolSchemas) {
  // The type text is kept as given, even "tool", and the unknown "x" is dropped. parameters is
  // held as free JSON, so its keys come out in byte order while the record's own keys keep their
  // declared order.
  EXPECT_EQ(round_trip_value<ToolSchema>(
                R"({"type":"tool","function":{"name":"f","description":"d","x":1,"parameters":)"
                R"({"type":"object","required":["path"],"properties":{"path":{"type":"string","description":"File"}}}}})"),
            R"({"type":"tool","function":{"name":"f","description":"d","parameters":)"
            R"({"properties":{"path":{"description":"File","type":"string"}},"required":["path"],"type":"object"}}})");
  // Arrays also work for nested records. An explicit null is a valid value for parameters, whereas
  // leaving the key out is an error, as the last check shows.
  EXPECT_EQ(round_trip_value<ToolSchema>(R"(["function",["f","d",null]])"),
            R"({"type":"function","function":{"name":"f","description":"d","parameters":null}})");
  // "function" sorts before "type", so its error is the one reported.
  EXPECT_EQ(value_error<ToolSchema>(R"({"type":5,"function":7})"),
            "invalid type: integer `7`, expected struct ToolFunction");
  EXPECT_EQ(value_error<ToolSchema>(R"(["function"])"), "invalid length 1, expected struct ToolSchema with 2 elements");
  EXPECT_EQ(value_error<ToolSchema>(R"(["a",["f","d",null],3])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(value_error<ToolSchema>(R"({"type":"function","function":{"name":"f","description":"d"}})"),
            "missing field `parameters`");
}

TEST(Records, WireRecords) {
  ChatRequest req{"m", {ChatMessage{"user", "hi"}}, true, {}, {}, {}};
  // In these requests unset options leave no key at all, unlike the job records, which write null.
  EXPECT_EQ(rec::to_compact(req), R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true})");
  ChatOptions opts;
  EXPECT_EQ(rec::to_compact(opts), "{}");
  opts.temperature = 0.2;
  opts.stop = std::vector<std::string>{"###"};
  EXPECT_EQ(rec::to_compact(opts), R"({"temperature":0.2,"stop":["###"]})");
  // Without content the key is left out, and the arguments are free JSON, so "a" is written before
  // "b".
  ChatMessage tool_msg{"assistant", std::nullopt, std::vector<WireToolCall>{{{"f", json::parse(R"({"b":1,"a":2})").value()}}}};
  EXPECT_EQ(rec::to_compact(tool_msg), R"({"role":"assistant","tool_calls":[{"function":{"name":"f","arguments":{"a":2,"b":1}}}]})");

  auto chunk = rec::from_text<ChatChunk>(
                   R"({"model":"m","message":{"role":"assistant","content":"Hel"},"done":false})")
                   .value();
  EXPECT_EQ(*chunk.message->content, "Hel");
  EXPECT_FALSE(chunk.message->thinking);
  // An absent done and a false one are different: here the value is present and false, in the next
  // line there is none. Test for presence before reading it.
  EXPECT_FALSE(*chunk.done);
  EXPECT_FALSE(rec::from_text<ChatChunk>("{}").value().done);
  auto str_args = rec::from_text<ChatChunk>(
                      R"({"message":{"tool_calls":[{"function":{"name":"f","arguments":"{\"a\":1}"}}]}})")
                      .value();
  // Arguments sent as a string of JSON stay a string; the reader does not parse them, so the code
  // that uses them has to handle both forms.
  EXPECT_TRUE((*str_args.message->tool_calls)[0].function.arguments.is_string());
  // Column 50 is the brace that closes the inner function object, the point where the missing key
  // is certain.
  EXPECT_EQ(text_error<ChatChunk>(R"({"message":{"tool_calls":[{"function":{"name":"f"}}]}})"),
            "missing field `arguments` at line 1 column 50");
  auto tags = rec::from_text<TagsResponse>(R"({"models":[{"name":"b","size":1},{"name":"a"}]})").value();
  EXPECT_EQ(tags.models.size(), 2u);
  // The models stay in the order received, "b" before "a", and are not sorted.
  EXPECT_EQ(tags.models[0].name, "b");
  EXPECT_EQ(text_error<TagsResponse>("{}"), "missing field `models` at line 1 column 2");
}

// The call id and the call index are read by key only: the array forms keep
// one element (function) and two (name, arguments).
TEST(Records, WireToolCallArrayForms) {
  struct Case {
    std::string_view text;
    std::string want;
  };
  // Text errors point at the first element too many: "c1" starts at column 11. A null for
  // arguments counts as present and is written back, and the index and id given by key survive the
  // round trip.
  const Case calls[] = {
      {R"([["f",{"a":1}]])", R"({"function":{"name":"f","arguments":{"a":1}}})"},
      {R"([])", "error: invalid length 0, expected struct WireToolCall with 1 element at line 1 column 2"},
      {R"([["f",{}],"c1"])", "error: trailing characters at line 1 column 11"},
      {R"([["f"]])", "error: invalid length 1, expected struct WireToolFunction with 2 elements at line 1 column 6"},
      {R"([["f",{},0]])", "error: trailing characters at line 1 column 10"},
      {R"({"function":{"name":"f","arguments":null,"index":2},"id":"c1"})",
       R"({"function":{"name":"f","arguments":null,"index":2},"id":"c1"})"},
  };
  for (const auto& c : calls) EXPECT_EQ(round_trip_text<WireToolCall>(c.text), c.want) << c.text;
  // The value reader knows the full array length in advance, so it reports 2 where the text reader
  // speaks of trailing characters.
  EXPECT_EQ(value_error<WireToolCall>(R"([["f",{}],"c1"])"), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(value_error<WireToolFunction>(R"(["f",{},0])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(value_error<WireToolFunction>(R"(["f"])"), "invalid length 1, expected struct WireToolFunction with 2 elements");
}

TEST(Records, PayloadsAndReplies) {
  // A payload without an error still carries the key with null, so the receiver can rely on
  // finding it.
  EXPECT_EQ(rec::to_compact(DonePayload{}), R"({"error":null})");
  // Line breaks and quotes in a delta are escaped, so the payload remains a single line.
  EXPECT_EQ(rec::to_compact(DeltaPayload{"a\n\"b\""}), R"({"delta":"a\n\"b\""})");
  EXPECT_EQ(rec::to_compact(StepStartPayload{0, {}}), R"({"step":0,"schema_names":[]})");
  EXPECT_EQ(rec::to_compact(McpServerStatus{"i", "n", "c", {}, false, 0, {}, "boom"}),
            R"({"id":"i","name":"n","command":"c","args":[],"connected":false,"tool_count":0,"tools":[],"error":"boom"})");
  EXPECT_EQ(rec::to_compact(std::vector<OpenApiSpecSummary>{}), "[]");
}

TEST(Records, ConnectorArguments) {
  // The id is optional, but a value of the wrong type is an error and is not treated as absent.
  EXPECT_EQ(value_error<AddMCPServerArgs>(R"({"name":"n","command":"c","args":[],"env":{},"id":5})"),
            "invalid type: integer `5`, expected a string");
  // Four elements are enough: auth falls back to none and id stays unset. Three stop before env,
  // which has no default, and seven exceed the six fields.
  auto add = rec::from_value<AddMCPServerArgs>(json::parse(R"(["n","c",[],{}])").value()).value();
  EXPECT_FALSE(add.id);
  EXPECT_TRUE(std::holds_alternative<AuthNone>(add.auth));
  EXPECT_EQ(value_error<AddMCPServerArgs>(R"(["n","c",[]])"),
            "invalid length 3, expected struct AddMCPServerArgs with 6 elements");
  EXPECT_EQ(value_error<AddMCPServerArgs>(R"(["n","c",[],{},{"type":"none"},null,1])"),
            "invalid length 7, expected fewer elements in array");
  // Here a null id is refused, and the bad type is reported ahead of the other missing keys.
  EXPECT_EQ(value_error<SyncMCPInput>(R"({"id":null})"), "invalid type: null, expected a string");
  EXPECT_EQ(value_error<SyncMCPInput>(R"({"name":"n","command":"c","args":[],"env":[]})"),
            "invalid type: sequence, expected a map");
  EXPECT_EQ(value_error<std::vector<SyncMCPInput>>(R"({})"), "invalid type: map, expected a sequence");
  // The first entry is complete with five elements, so the error comes from the second. One bad
  // entry fails the whole list.
  EXPECT_EQ(value_error<std::vector<SyncMCPInput>>(R"([["i","n","c",[],{}],null])"),
            "invalid type: null, expected struct SyncMCPInput");
  // spec_json is a text that contains the document, so passing the document itself as an object is
  // a type error.
  EXPECT_EQ(value_error<RegisterSpecArgs>(R"({"title":"t","base_url":"b","spec_json":{}})"),
            "invalid type: map, expected a string");
  EXPECT_EQ(value_error<OAuth2AuthorizeArgs>(R"(["a","b","c","d"])"),
            "invalid length 4, expected struct OAuth2AuthorizeArgs with 5 elements");
}
