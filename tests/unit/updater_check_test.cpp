// The update check's rules over canned answers: settings, manifest forms,
// the version decision and the target keys. The transport itself, and the
// URL parser, are tested for real in the integration tier.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/manifest.hpp"
#include "updater/rfc3339.hpp"
#include "updater/settings.hpp"
#include "updater/update_client.hpp"

namespace velmora::updater {
namespace {

using nlohmann::json;

// Accepts what has a scheme and "://" and no space, and splits off the host
// (these tables use neither query nor port); enough to tell the manifest
// reader's absolute addresses from the rest.
class SchemeParser final : public UrlParser {
public:
    Result<ParsedUrl> parse(std::string_view text) const override {
        auto at = text.find("://");
        if (at == std::string_view::npos || at == 0 || text.find(' ') != std::string_view::npos)
            return fail("relative URL without a base");
        ParsedUrl p;
        p.scheme = std::string(text.substr(0, at));
        auto rest = text.substr(at + 3);
        // Without a slash, find gives npos, the largest value, so min picks the size: the host
        // takes all the rest and the path is empty. Passing npos itself to the second substr would
        // throw.
        auto slash = std::min(rest.find('/'), rest.size());
        p.host = std::string(rest.substr(0, slash));
        p.path = std::string(rest.substr(slash));
        p.text = std::string(text);
        return p;
    }
};

// Answers each address with a canned status and body, or a transport error.
class CannedHttp final : public HttpClient {
public:
    // A set transport_error wins over status and body. The defaults let a row give just {200,
    // body}.
    struct Answer {
        int status = 200;
        std::string body;
        std::optional<std::string> transport_error = std::nullopt;
    };
    // The status 0 never reaches a sink, since get returns the error first.
    static Answer broken(std::string error) { return {0, "", std::move(error)}; }
    // Keyed by the exact address. An address without an entry fails as a transport error would, so
    // a test must register each endpoint it expects an answer from.
    std::map<std::string, Answer> answers;
    // Mutable because get is const in the interface. Tests read it afterwards to count the
    // requests and look into them.
    mutable std::vector<HttpRequest> asked;

    // Records the request before looking up the answer, so failed attempts count too. The head
    // goes to the sink first, with the body's size. If the sink refuses it, the body is not
    // delivered and the sink's own error is returned.
    Status get(const HttpRequest& request, HttpResponseSink& sink) const override {
        asked.push_back(request);
        auto it = answers.find(request.url);
        if (it == answers.end()) return fail("no answer for " + request.url);
        if (it->second.transport_error) return fail(*it->second.transport_error);
        if (auto s = sink.head({it->second.status, {}, it->second.body.size()}); !s) return s;
        return sink.body(it->second.body);
    }
};

// Fills the struct directly, so the checks of read_settings_text do not run on these endpoints.
// The key is not blank, and everything not set here keeps its default.
Settings settings_with(std::vector<std::string> endpoints, bool allow_downgrades = false) {
    Settings s;
    s.endpoints = std::move(endpoints);
    s.pubkey = "key";
    s.allow_downgrades = allow_downgrades;
    return s;
}

// The default mark yields the target keys "linux-x86_64-deb" and then "linux-x86_64", which the
// expectations below rely on. The settings need at least one endpoint, because create refuses an
// empty list.
UpdateClient client(Settings s, std::string_view running = "0.1.2",
                    BuildMark mark = BuildMark::of("linux", "x86_64", "deb")) {
    auto c = UpdateClient::create(std::move(s), running, "Velmora", "velmora-desktop/0.1.2", {"--autostart"},
                                  std::move(mark));
    EXPECT_TRUE(c) << c.error().message;
    return std::move(*c);
}

const std::string kA = "https://a.test/u";
const std::string kB = "https://b.test/u";

// The address is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
std::string package(const std::string& url = "https://cdn.test/p.deb") {
    return R"({"url": ")" + url + R"(", "signature": "c2ln"})";
}

TEST(UpdaterSettings, ReadsEveryKeyInBothSpellingsAndRefusesWhatStartUpCannotUse) {
    // Hyphenated and camel-case keys are mixed on purpose. The unknown key "somethingNew" must not
    // make the reading fail, and the {{target}} placeholder must come through unexpanded.
    auto s = read_settings_text(R"({"endpoints": ["https://u.test/{{target}}"], "pubkey": " k ",
        "windows": {"installMode": "quiet", "installerArgs": ["/D=x"]},
        "dangerous-accept-invalid-certs": true, "dangerousAcceptInvalidHostnames": true,
        "require-signed-version": true, "allowDowngrades": true, "somethingNew": 1})");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->endpoints, std::vector<std::string>{"https://u.test/{{target}}"});
    EXPECT_EQ(s->windows.install_mode, InstallMode::quiet);
    EXPECT_EQ(s->windows.installer_args, std::vector<std::string>{"/D=x"});
    EXPECT_TRUE(s->dangerous_accept_invalid_certs && s->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(s->require_signed_version && s->allow_downgrades);
    // The one switch left out of the text stays off although its neighbours are on.
    EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(s->enabled());

    // In the raw literal, \t and \n are JSON escapes, so the key is a space, a tab and a newline
    // once parsed. Such a key is no reading error; it only makes enabled() false.
    auto defaults = read_settings_text(R"({"pubkey": " \t\n"})");
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->endpoints.empty());
    EXPECT_EQ(defaults->windows.install_mode, InstallMode::passive);
    EXPECT_FALSE(defaults->enabled());  // a blank key starts no update thread

    // An http endpoint passes only because the insecure transport switch is on. The table below
    // refuses one without it.
    auto plain = read_settings_text(R"({"pubkey": "", "endpoints": ["http://u.test/"],
                                   "dangerous-insecure-transport-protocol": true})");
    EXPECT_TRUE(plain) << plain.error().message;

    // Each row pairs a text with a fragment of its error. Both spellings of one key in the same
    // object are refused rather than one winning, and a single bad endpoint refuses the whole list
    // even after a good one, with the message quoting the culprit.
    const std::pair<const char*, const char*> refused[] = {
        {R"([])", "updater settings must be a JSON object"},
        {R"({"endpoints": []})", "missing field `pubkey`"},
        {R"({"pubkey": 7})", "`pubkey` must be a string"},
        {R"({"pubkey": "", "endpoints": "https://u.test"})", "`endpoints` must be a list of strings"},
        {R"({"pubkey": "", "allowDowngrades": "yes"})", "`allowDowngrades` must be true or false"},
        {R"({"pubkey": "", "allowDowngrades": true, "allow-downgrades": false})", "given twice"},
        {R"({"pubkey": "", "windows": {"installMode": "silent"}})", "`windows.installMode` must be"},
        {R"({"pubkey": "", "windows": {"installerArgs": [1]}})", "`windows.installerArgs` must be a list"},
        {R"({"pubkey": "", "endpoints": ["https://a.test", "http://b.test/x"]})",
         "the endpoint \"http://b.test/x\" does not use https. The configured updater endpoint must use a "
         "secure protocol like `https`."},
        {R"({"pubkey": "", "endpoints": ["//b.test/x"]})", "does not use https"},
        {R"({"pubkey": "", "dangerousInsecureTransportProtocol": 1})", "must be true or false"},
        {"{", "not valid JSON"},
    };
    for (const auto& [text, says] : refused) {
        auto r = read_settings_text(text);
        ASSERT_FALSE(r) << text;
        // The fragment may stand anywhere in the message, so the reader is free to put context
        // around it.
        EXPECT_NE(r.error().message.find(says), std::string::npos) << text << " → " << r.error().message;
    }
}

TEST(UpdaterManifest, ReadsBothFormsAndNamesWhatIsWrong) {
    SchemeParser parser;
    // "name" is accepted in place of "version", and both leading v's are dropped before parsing.
    // The unknown member "other" is ignored.
    auto single = read_manifest(json::parse(R"({"name": "vv1.4.0", "notes": "n", "pub_date": "2026-12-14T09:30:00Z",
        "url": "https://cdn.test/p", "signature": "s", "other": [1]})"), parser);
    ASSERT_TRUE(single) << single.error().message;
    EXPECT_EQ(single->version.text(), "1.4.0");
    EXPECT_EQ(single->pub_date, "2026-12-14T09:30:00Z");
    ASSERT_TRUE(single->single);
    EXPECT_EQ(single->single->url, "https://cdn.test/p");

    // With "platforms" the top-level package is not looked at, even when broken.
    auto per_target = read_manifest(json::parse(R"({"version": "1.4.0", "url": 5,
        "platforms": {"linux-x86_64": {"url": "https://cdn.test/l", "signature": "s", "size": 1}}})"), parser);
    ASSERT_TRUE(per_target) << per_target.error().message;
    // Exactly one form is filled in: an empty single tells later code to look the package up under
    // platforms.
    EXPECT_FALSE(per_target->single);
    EXPECT_EQ(per_target->platforms->at("linux-x86_64").url, "https://cdn.test/l");

    // "name" and "version" count as the same field, so giving both is a duplicate even when the
    // values agree. 2026 is no leap year, so its 29 February is out of range. The reader is not
    // told the target, which is why the malformed entry "x" spoils the manifest although no build
    // here would ask for it.
    const std::pair<const char*, const char*> invalid[] = {
        {R"({"version": "1.4.0", "signature": "s"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.4.0", "url": "https://cdn.test/p"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.4.0", "url": "https://cdn.test/p", "signature": "s", "pub_date": "14 Dec 2026"})",
         "invalid value for `pub_date`: expected a date-time"},
        {R"({"version": "1.4.0", "url": "https://cdn.test/p", "signature": "s", "pub_date": "2026-02-29T00:00:00Z"})",
         "invalid value for `pub_date`: the day is out of range"},
        {R"({"url": "https://cdn.test/p", "signature": "s"})", "missing field `version`"},
        {R"({"version": 14, "url": "https://cdn.test/p", "signature": "s"})",
         "invalid type for `version`: expected a string, found number"},
        {R"({"version": "1.4", "url": "https://cdn.test/p", "signature": "s"})", "expected major.minor.patch"},
        {R"({"version": "1.4.0", "name": "1.4.0", "url": "https://cdn.test/p", "signature": "s"})",
         "duplicate field `version`"},
        {R"({"version": "1.4.0", "url": "p.deb", "signature": "s"})", "invalid value for `url`: relative URL"},
        {R"({"version": "1.4.0", "platforms": []})", "invalid type for `platforms`"},
        {R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"url": "https://cdn.test/p"}}})",
         "missing field `signature` of platform \"linux-x86_64\""},
        {R"({"version": "1.4.0", "platforms": {"x": "https://cdn.test/p"}})", "invalid type for platform \"x\""},
        {R"([1, 2])", "expected an update manifest object, found array"},
    };
    for (const auto& [text, says] : invalid) {
        auto m = read_manifest(json::parse(text), parser);
        ASSERT_FALSE(m) << text;
        EXPECT_NE(m.error().message.find(says), std::string::npos) << text << " → " << m.error().message;
    }
}

TEST(UpdaterManifest, PubDateIsRfc3339) {
    // 2024 is a leap year, so 29 February exists. Second 60 is allowed for leap seconds, the
    // letters T and Z may be lower case, and an offset may reach 23:59.
    for (const char* ok : {"2026-12-14T09:30:00Z", "2024-02-29t23:59:60z", "2026-12-14T09:30:00.123456+01:00",
                           "2026-12-14T09:30:00-23:59"})
        EXPECT_TRUE(check_rfc3339(ok)) << ok;
    // These fail on one detail each: no time, a space for the T, month 13, 31 April, hour 24, no
    // offset, a point without digits, an offset without its colon, a trailing space, offset hour
    // 24.
    for (const char* bad : {"2026-12-14", "2026-12-14 09:30:00Z", "2026-13-01T00:00:00Z", "2026-04-31T00:00:00Z",
                            "2026-12-14T24:00:00Z", "2026-12-14T09:30:00", "2026-12-14T09:30:00.Z",
                            "2026-12-14T09:30:00+0100", "2026-12-14T09:30:00Z ", "2026-12-14T09:30:00+24:00"})
        EXPECT_FALSE(check_rfc3339(bad)) << bad;
}

TEST(UpdaterCheck, DecidesByVersionThenTakesTheFirstTargetKeyThatMatches) {
    // A row with an error expects a failure, and its offered, target and url are then not
    // compared. With an empty error, an empty offered means the check succeeds and finds no
    // update.
    struct Case {
        const char* name;
        std::string manifest;
        bool allow_downgrades;
        std::string running;
        std::optional<std::string> offered;  // nothing: no update
        std::string target, url;
        std::string error;  // instead of a result
    };
    // Holds a top-level package and both target keys. The generic key comes first in the text, yet
    // the -deb one must win: the order of the build's own keys decides, not that of the manifest.
    // The address at top.test must not be chosen.
    const std::string platforms_both = R"({"version": "v1.4.0", "url": "https://top.test/p", "signature": "t",
        "platforms": {"linux-x86_64": )" + package("https://cdn.test/generic") + R"(, "linux-x86_64-deb": )" +
                                       package("https://cdn.test/deb") + "}}";
    // An empty "platforms" object would fail the key lookup, so the rows that expect no update
    // with it prove that the version is compared first. With downgrades allowed, a version need
    // only differ: 0.1.0 is offered to 0.1.2, but 0.1.2 is not. A manifest without "platforms"
    // reports the build's first key as its target.
    const Case cases[] = {
        {"greater, leading v", platforms_both, false, "0.1.2", "1.4.0", "linux-x86_64-deb", "https://cdn.test/deb", ""},
        {"second key", R"({"version": "1.4.0", "platforms": {"linux-x86_64": )" + package() + "}}", false, "0.1.2",
         "1.4.0", "linux-x86_64", "https://cdn.test/p.deb", ""},
        {"keys are exact", R"({"version": "1.4.0", "platforms": {"Linux-x86_64": )" + package() + "}}", false,
         "0.1.2", {}, "", "",
         R"(None of the fallback platforms `["linux-x86_64-deb", "linux-x86_64"]` were found in the response `platforms` object)"},
        {"equal: no update, platforms not looked at", R"({"version": "0.1.2", "platforms": {}})", false, "0.1.2",
         {}, "", "", ""},
        {"lower", R"({"version": "0.1.1", "platforms": {}})", false, "0.1.2", {}, "", "", ""},
        {"pre-release below its release", R"({"version": "0.1.2-rc.1", "platforms": {}})", false, "0.1.2", {}, "",
         "", ""},
        {"build metadata breaks the tie", R"({"version": "0.1.2+2", "url": "https://cdn.test/p", "signature": "s"})",
         false, "0.1.2+1", "0.1.2+2", "linux-x86_64-deb", "https://cdn.test/p", ""},
        {"downgrade allowed", R"({"version": "0.1.0", "url": "https://cdn.test/p", "signature": "s"})", true,
         "0.1.2", "0.1.0", "linux-x86_64-deb", "https://cdn.test/p", ""},
        {"downgrade allowed, same version", R"({"version": "0.1.2", "url": "https://cdn.test/p", "signature": "s"})",
         true, "0.1.2", {}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedHttp http;
        http.answers[kA] = {200, c.manifest};
        auto result = client(settings_with({kA}, c.allow_downgrades), c.running).check(http, SchemeParser{});
        if (!c.error.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(result) << result.error().message;
        // Comparing presence first makes the double dereference below valid: the outer layer is
        // the result, the inner one the optional offer.
        ASSERT_EQ(result->has_value(), c.offered.has_value());
        if (!c.offered) continue;
        const UpdateOffer& offer = **result;
        EXPECT_EQ(offer.version, *c.offered);
        EXPECT_EQ(offer.current_version, c.running);
        EXPECT_EQ(offer.target, c.target);
        EXPECT_EQ(offer.download_url, c.url);
        // The offer carries the complete manifest as parsed, not only the fields the check used.
        EXPECT_EQ(offer.manifest, json::parse(c.manifest));
    }
}

TEST(UpdaterCheck, AsksTheEndpointsInOrderWithTheRulesForEachAnswer) {
    const std::string good = R"({"version": "1.4.0", "url": "https://cdn.test/p", "signature": "s"})";
    // Well-formed JSON without a url, so it parses but fails as a manifest.
    const std::string invalid = R"({"version": "1.4.0"})";
    // Besides the outcome, each row fixes how many endpoints are asked, which shows whether the
    // first answer ended the check. An error is given by its beginning only.
    struct Case {
        const char* name;
        CannedHttp::Answer first, second;
        int asked;
        std::string result;  // "update", "none" or the error
    };
    // A usable manifest, a 204 or a body that cannot be decoded ends the check. Transport errors,
    // invalid manifests, statuses outside 200-299 and oversized answers move on to the next
    // endpoint. If none helps, the last recorded error is reported; a bad status does not replace
    // it, so "refused" followed by 404 still says "refused". The 204 and 503 rows carry manifests
    // in their bodies to show that these are not used.
    const Case cases[] = {
        {"transport error, then a manifest", CannedHttp::broken("refused"), {200, good}, 2, "update"},
        {"transport error, then 404", CannedHttp::broken("refused"), {404, ""}, 2, "refused"},
        {"two transport errors: the last", CannedHttp::broken("first"), CannedHttp::broken("second"), 2, "second"},
        {"204 ends at once", {204, "{\"version\": \"9.9.9\"}"}, {200, good}, 1, "none"},
        {"not JSON ends at once", {200, "<html>maintenance</html>"}, {200, good}, 1,
         "error decoding response body: "},
        {"invalid manifest, then a good one", {200, invalid}, {200, good}, 2, "update"},
        {"invalid manifest, then 500", {200, invalid}, {500, ""}, 2, "the `url` field was not set"},
        {"statuses outside 200-299", {503, good}, {404, good}, 2,
         "Could not fetch a valid release JSON from the remote"},
        {"a manifest stops the asking", {200, good}, CannedHttp::broken("unused"), 1, "update"},
        {"nested far deeper than a manifest", {200, std::string(100, '[') + std::string(100, ']')}, {200, good}, 1,
         "error decoding response body: nested deeper than 64 levels"},
        {"an answer larger than a manifest", {200, std::string(kMaxManifestBytes + 1, ' ')}, {404, ""}, 2,
         "the update endpoint's answer is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedHttp http;
        http.answers[kA] = c.first;
        http.answers[kB] = c.second;
        auto result = client(settings_with({kA, kB})).check(http, SchemeParser{});
        // Counts failed attempts as well, since get records them before answering.
        EXPECT_EQ(http.asked.size(), static_cast<std::size_t>(c.asked));
        if (c.result == "update") {
            // The conditional avoids asking a successful result for its error when the offer is
            // what is lacking.
            ASSERT_TRUE(result && *result) << (result ? "no update" : result.error().message);
        } else if (c.result == "none") {
            ASSERT_TRUE(result && !*result);
        } else {
            ASSERT_FALSE(result);
            // rfind from position 0 tests for a prefix. An exact comparison would tie the row to
            // the JSON parser's own wording after "error decoding response body: ".
            EXPECT_EQ(result.error().message.rfind(c.result, 0), 0u) << result.error().message;
        }
    }
}

TEST(UpdaterCheck, RequestCarriesAcceptUserAgentAndTheTransportSettings) {
    CannedHttp http;
    // A 204 ends the check successfully without a manifest, leaving just the request to look at.
    http.answers[kA] = {204, ""};
    Settings s = settings_with({kA});
    s.dangerous_accept_invalid_certs = true;
    ASSERT_TRUE(client(s).check(http, SchemeParser{}));
    ASSERT_EQ(http.asked.size(), 1u);
    const HttpRequest& r = http.asked[0];
    // The exact count also catches extra headers, and it guards the two index accesses below.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name + ": " + r.headers[0].value, "Accept: application/json");
    EXPECT_EQ(r.headers[1].name + ": " + r.headers[1].value, "User-Agent: velmora-desktop/0.1.2");
    // Each switch acts alone: accepting invalid certificates must not also relax the host name
    // check or permit plain http.
    EXPECT_TRUE(r.tls.accept_invalid_certs);
    EXPECT_FALSE(r.tls.accept_invalid_hostnames);
    EXPECT_FALSE(r.allow_plain_http);

    // Calls create directly because client() expects it to succeed. An empty endpoint list is
    // refused here already, before any request could be made.
    auto none = UpdateClient::create(settings_with({}), "0.1.2", "Velmora", "t/1", {}, BuildMark::of("l", "a", ""));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Updater does not have any endpoints set.");
}

TEST(UpdaterBuildMark, KeysAndBundleTypeFollowTheInstallerKind) {
    EXPECT_EQ(BuildMark::of("windows", "x86_64", "nsis").target_keys(),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    // "tarball" gets no key of its own: there is no "linux-x86_64-tarball", only the generic key,
    // and the bundle type reads "unknown".
    auto plain = BuildMark::of("linux", "x86_64", "tarball");
    EXPECT_EQ(plain.bundle_type(), "unknown");
    EXPECT_EQ(plain.target_keys(), std::vector<std::string>{"linux-x86_64"});
}

} // namespace
} // namespace velmora::updater
