// Stored secrets and their key: a key store that does not answer never leads
// to a new key, a sealed value that cannot be opened is kept as it is, a secret
// that cannot be sealed fails the save, and MCP environment values are sealed.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "helpers.h"
#include "jobs/job_files.h"
#include "records/forms.h"
#include "records/sealer.h"

namespace ombr::test {
namespace {

// A key store that answers from a script: each lookup takes the next answer
// (the last one repeats). An answer is a key, "holds none", or no answer.
class FakeKeyStore final : public KeyStore {
 public:
  enum class Answer { Key, None, Silent };
  explicit FakeKeyStore(std::deque<Answer> script) : m_script(std::move(script)) {}

  Result<std::optional<Sealer::Key>> lookup() override {
    ++lookups;
    Answer a = m_script.front();
    if (m_script.size() > 1) m_script.pop_front();
    if (a == Answer::Silent) return fail("timed out waiting for the keyring");
    if (a == Answer::None || !key) return std::optional<Sealer::Key>();
    return std::optional<Sealer::Key>(*key);
  }
  Status store(const Sealer::Key& k) override {
    if (refuse_store) return fail("locked");
    key = k;
    return {};
  }

  std::optional<Sealer::Key> key;
  bool refuse_store = false;
  int lookups = 0;

 private:
  std::deque<Answer> m_script;
};
using A = FakeKeyStore::Answer;

std::unique_ptr<Core> start(const std::string& base, KeyStore* store) {
  CoreOptions o;
  o.data_dir = base + "/ombrevia";
  o.keystore = store;
  return std::make_unique<Core>(std::move(o));
}

Result<std::string> call(Core& core, std::string_view name, std::string_view args) {
  std::optional<Result<std::string>> out;
  core.dispatcher().invoke(name, json::parse(args).value(),
                           [&](Result<std::string> r) { out = std::move(r); });
  return out ? std::move(*out) : Result<std::string>(fail("async"));
}

// A job whose settings snapshot holds an MCP server with a token and an
// environment value, and an OpenAPI service with a bearer token.
std::string secret_job(const std::string& id, const std::string& token) {
  std::string job = job_json(id);
  job.replace(
      job.find("\"profile_context\":null"), 22,
      R"("profile_context":{"ollama_host":"h","allowed_dirs":[],"openapi_specs":[{"id":"o","title":"T",)"
      R"("base_url":"https://x","spec_json":"{}","auth":{"type":"bearer","bearer_token":")" +
          token +
          R"("}}],"mcp_servers":[{"id":"m","name":"M","command":"srv","args":[],)"
          R"("env":{"API_TOKEN":"env-)" +
          token + R"(","EMPTY":""}}],"disabled_mcp_tools":[],"snapshot_at":""})");
  return "{\"job\":" + job + "}";
}

std::string jobs_file(const TempDir& tmp) {
  return read_bytes(tmp / "ombrevia/scheduled_jobs.json");
}
bool has_key_file(const TempDir& tmp) {
  return fs::exists(tmp / "ombrevia/secret.key");
}

TEST(SealingKey, KeyStoreAnswersDecideWhetherAKeyIsMade) {
  struct Case {
    const char* name;
    std::deque<A> script;
    bool key_file_before;  // an earlier start kept its key in a file
    bool noted_in_store;   // an earlier start kept its key in the store
    bool sealed_before;    // the job file already holds sealed secrets
    bool save_ok;          // whether saving a job with a secret succeeds
    bool key_file_after;
  } cases[] = {
      {"store holds none: a key is made and kept there",
       {A::None},
       false,
       false,
       false,
       true,
       false},
      {"no store answer, nothing sealed yet: a key file",
       {A::Silent},
       false,
       false,
       false,
       true,
       true},
      {"no store answer, key noted there: no new key",
       {A::Silent},
       false,
       true,
       false,
       false,
       false},
      {"no store answer, sealed secrets stored: no new key",
       {A::Silent},
       false,
       false,
       true,
       false,
       false},
      {"key file present: used, the store is not asked",
       {A::Silent},
       true,
       false,
       true,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string sealed_before;
    if (c.key_file_before || c.sealed_before) {
      // An earlier start with a key file made the stored secrets.
      auto earlier = start(tmp.path(), nullptr);
      ASSERT_TRUE(call(*earlier, "save_job", secret_job("old", "tok-OLD")));
      earlier.reset();
      sealed_before = jobs_file(tmp);
      ASSERT_NE(sealed_before.find(Sealer::kPrefix), std::string::npos);
      if (!c.key_file_before) fs::remove(tmp / "ombrevia/secret.key");
    }
    if (c.noted_in_store) write_all(tmp / "ombrevia/secret.key.in-keystore", "x\n");

    FakeKeyStore store(c.script);
    auto core = start(tmp.path(), &store);
    auto saved = call(*core, "save_job", secret_job("new", "tok-NEW"));
    EXPECT_EQ(saved.has_value(), c.save_ok) << (saved ? *saved : saved.error());
    if (!saved) {
      EXPECT_TRUE(
          saved.error().starts_with("The jobs were not saved: their secrets cannot be stored "
                                    "without the sealing key"))
          << saved.error();
      EXPECT_EQ(jobs_file(tmp), sealed_before);  // nothing written over the old file
    } else {
      EXPECT_EQ(jobs_file(tmp).find("tok-NEW"), std::string::npos);
    }
    EXPECT_EQ(has_key_file(tmp), c.key_file_after);
    EXPECT_EQ(store.key.has_value(), c.script.front() == A::None);
  }
}

TEST(SealingKey, AStoreThatFailsOnceIsAskedAgainAndNothingIsLost) {
  TempDir tmp;
  FakeKeyStore first({A::None});
  {
    auto core = start(tmp.path(), &first);
    ASSERT_TRUE(call(*core, "save_job", secret_job("a", "tok-A")));
  }
  ASSERT_TRUE(first.key);
  ASSERT_FALSE(has_key_file(tmp));
  const std::string stored = jobs_file(tmp);

  // The store does not answer at start (a locked keyring), then does.
  FakeKeyStore flaky({A::Silent, A::Key});
  flaky.key = first.key;
  auto core = start(tmp.path(), &flaky);
  EXPECT_EQ(flaky.lookups, 1);
  // In memory the secrets are still sealed, never "".
  std::string held =
      core->state().jobs.copy()[0].profile_context->mcp_servers[0].env.at("API_TOKEN");
  EXPECT_TRUE(Sealer::is_sealed(held)) << held;
  // The next need asks again and opens them.
  auto listed = call(*core, "get_jobs", "{}").value();
  EXPECT_NE(listed.find("\"tok-A\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"env-tok-A\""), std::string::npos) << listed;
  EXPECT_EQ(flaky.lookups, 2);
  EXPECT_FALSE(has_key_file(tmp));
  EXPECT_EQ(jobs_file(tmp), stored);
}

TEST(SealingKey, SealedValuesThatCannotBeOpenedAreWrittenBackUnchanged) {
  TempDir tmp;
  FakeKeyStore first({A::None});
  {
    auto core = start(tmp.path(), &first);
    ASSERT_TRUE(call(*core, "save_job", secret_job("a", "tok-A")));
  }
  std::string before = jobs_file(tmp);
  auto token_text = [](const std::string& text, const std::string& key) {
    auto at = text.find("\"" + key + "\": \"");
    return text.substr(at, text.find('\n', at) - at);
  };

  // The store stays silent: saving a job without secrets keeps the others' sealed texts.
  FakeKeyStore silent({A::Silent});
  auto core = start(tmp.path(), &silent);
  ASSERT_TRUE(call(*core, "save_job", "{\"job\":" + job_json("plain") + "}"));
  std::string after = jobs_file(tmp);
  for (const char* key : {"bearer_token", "API_TOKEN"}) {
    EXPECT_EQ(token_text(after, key), token_text(before, key));
    EXPECT_NE(token_text(after, key).find(Sealer::kPrefix), std::string::npos);
  }
  // The page sees the sealed text, and sending it back stores it unchanged.
  auto listed = call(*core, "get_jobs", "{}").value();
  auto jobs = json::parse(listed).value();
  ASSERT_TRUE(call(*core, "save_job", "{\"job\":" + json::write_compact(jobs.as_array()[0]) + "}"));
  EXPECT_EQ(token_text(jobs_file(tmp), "bearer_token"), token_text(before, "bearer_token"));
  EXPECT_FALSE(has_key_file(tmp));
}

// While the list holds secrets that this key cannot open, every listing opens
// what it can from a copy and puts the list back; a save made meanwhile is never
// undone by it.
TEST(SealingKey, ListingWhileSavingLosesNoSave) {
  TempDir tmp;
  FakeKeyStore first({A::None});
  {
    auto core = start(tmp.path(), &first);
    ASSERT_TRUE(call(*core, "save_job", secret_job("a", "tok-A")));
  }
  ASSERT_TRUE(first.key);
  FakeKeyStore other({A::Key});
  other.key = *first.key;
  (*other.key)[0] ^= 1;  // another key: the stored secrets stay sealed
  auto core = start(tmp.path(), &other);

  std::atomic<bool> saving{true};
  std::thread lister([&] {
    while (saving) {
      open_held_secrets(core->app());
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(commit_jobs(core->app(), [&](std::vector<ScheduledJob>& jobs) {
      jobs.push_back(rec::from_text<ScheduledJob>(job_json("j" + std::to_string(i))).value());
    }));
  }
  saving = false;
  lister.join();
  auto jobs = core->state().jobs.copy();
  EXPECT_EQ(jobs.size(), 41u);
  EXPECT_TRUE(Sealer::is_sealed(jobs[0].profile_context->mcp_servers[0].env.at("API_TOKEN")));
}

TEST(SealingKey, McpEnvironmentValuesAreSealedAndPlainOnesStillRead) {
  TempDir tmp;
  {
    auto core = start(tmp.path(), nullptr);
    ASSERT_TRUE(call(*core, "save_job", secret_job("a", "tok-A")));
  }
  std::string text = jobs_file(tmp);
  EXPECT_EQ(text.find("env-tok-A"), std::string::npos) << text;
  EXPECT_NE(text.find("\"EMPTY\": \"\""), std::string::npos) << text;  // empty stays ""
  {
    auto core = start(tmp.path(), nullptr);
    EXPECT_NE(call(*core, "get_jobs", "{}").value().find("\"API_TOKEN\":\"env-tok-A\""),
              std::string::npos);
  }
  // A file written in the clear (an earlier version) is read with its values.
  std::string plain =
      "[" +
      json::write_compact(json::parse(secret_job("p", "tok-P")).value().as_object().at("job")) +
      "]";
  write_all(tmp / "clear/ombrevia/scheduled_jobs.json", plain);
  auto core = start(tmp / "clear", nullptr);
  EXPECT_NE(call(*core, "get_jobs", "{}").value().find("\"API_TOKEN\":\"env-tok-P\""),
            std::string::npos);
}

// The page's sealing while the key store does not answer: sealed values go
// back and forth unchanged and need no key, a plain value fails rather than
// being stored in clear, and once the store answers they open.
TEST(SealingKey, PageSecretsSurviveAKeyStoreThatDoesNotAnswer) {
  TempDir tmp;
  FakeKeyStore first({A::None});
  std::string sealed;
  {
    auto core = start(tmp.path(), &first);
    auto reply = call(*core, "seal_secrets", R"({"texts":["tok-P"]})");
    ASSERT_TRUE(reply) << reply.error();
    sealed = json::parse(*reply).value().as_array()[0].as_string();
  }
  ASSERT_TRUE(first.key);
  const std::string texts = R"({"texts":[")" + sealed + R"(",""]})";
  const std::string unchanged = R"([")" + sealed + R"(",""])";

  FakeKeyStore flaky({A::Silent, A::Silent, A::Key});
  flaky.key = first.key;
  auto core = start(tmp.path(), &flaky);
  EXPECT_EQ(call(*core, "unseal_secrets", texts).value(), unchanged);
  int asked = flaky.lookups;
  EXPECT_EQ(call(*core, "seal_secrets", texts).value(), unchanged);
  EXPECT_EQ(flaky.lookups, asked);  // no key needed for what is sealed already
  auto plain = call(*core, "seal_secrets", R"({"texts":["new-secret"]})");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with("No key for stored secrets is available")) << plain.error();
  EXPECT_EQ(call(*core, "unseal_secrets", texts).value(), R"(["tok-P",""])");
  EXPECT_FALSE(has_key_file(tmp));
}

}  // namespace
}  // namespace ombr::test
