// The administrative templates (packaging/windows/policy) against what the
// shell reads: every policy the shell knows is in velmora.admx under the key
// and value name it reads, as a switch of 1 and 0 for both the computer and
// the user, and nothing else is; every text the template refers to is in
// en-US/velmora.adml. Read with GLib's XML parser, which refuses a file that
// is not well-formed.
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "policy/policy_names.hpp"
#include "support/files.hpp"

namespace velmora::policy {
namespace {

namespace fs = std::filesystem;

const fs::path kTemplates = fs::path(VELMORA_SOURCE_DIR) / "packaging" / "windows" / "policy";
constexpr const char* kNamespace = "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions";

struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<Element>> children;
    Element* parent = nullptr;

    std::vector<const Element*> all(const std::string& wanted) const {
        std::vector<const Element*> found;
        if (name == wanted) found.push_back(this);
        for (const auto& c : children) {
            auto more = c->all(wanted);
            found.insert(found.end(), more.begin(), more.end());
        }
        return found;
    }
    const Element* child(const std::string& wanted) const {
        for (const auto& c : children)
            if (c->name == wanted) return c.get();
        return nullptr;
    }
    std::string attribute(const std::string& key) const {
        auto it = attributes.find(key);
        return it == attributes.end() ? "" : it->second;
    }
};

// The whole document, or the parser's complaint.
std::unique_ptr<Element> parse(const fs::path& file, std::string& error) {
    const std::string text = testing_support::read_file(file);
    auto root = std::make_unique<Element>();
    Element* at = root.get();
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar** keys, const gchar** values,
                              gpointer data, GError**) {
        auto*& current = *static_cast<Element**>(data);
        auto element = std::make_unique<Element>();
        element->name = name;
        for (int i = 0; keys[i]; ++i) element->attributes[keys[i]] = values[i];
        element->parent = current;
        current->children.push_back(std::move(element));
        current = current->children.back().get();
    };
    parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
        auto*& current = *static_cast<Element**>(data);
        current = current->parent;
    };
    parser.text = [](GMarkupParseContext*, const gchar* chunk, gsize length, gpointer data, GError**) {
        (*static_cast<Element**>(data))->text.append(chunk, length);
    };
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &at, nullptr);
    GError* failure = nullptr;
    const bool parsed = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), &failure) &&
                        g_markup_parse_context_end_parse(context, &failure);
    g_markup_parse_context_free(context);
    if (!parsed) {
        error = failure ? failure->message : "not well-formed";
        if (failure) g_error_free(failure);
        return nullptr;
    }
    if (root->children.size() != 1) {
        error = "not one root element";
        return nullptr;
    }
    return std::move(root->children.front());
}

// "$(string.Id)" -> "Id"; empty for anything else.
std::string string_ref(const std::string& reference) {
    const std::string before = "$(string.";
    if (!reference.starts_with(before) || !reference.ends_with(")")) return "";
    return reference.substr(before.size(), reference.size() - before.size() - 1);
}

TEST(PolicyTemplates, TheTemplateNamesWhatTheShellReadsAndItsTextsExist) {
    std::string error;
    auto admx = parse(kTemplates / "velmora.admx", error);
    ASSERT_TRUE(admx) << "velmora.admx: " << error;
    auto adml = parse(kTemplates / "en-US" / "velmora.adml", error);
    ASSERT_TRUE(adml) << "en-US/velmora.adml: " << error;

    EXPECT_EQ(admx->name, "policyDefinitions");
    EXPECT_EQ(admx->attribute("xmlns"), kNamespace);
    EXPECT_EQ(adml->name, "policyDefinitionResources");
    EXPECT_EQ(adml->attribute("xmlns"), kNamespace);
    // The template asks for this revision of its texts or a later one.
    ASSERT_NE(admx->child("resources"), nullptr);
    EXPECT_EQ(admx->child("resources")->attribute("minRequiredRevision"), adml->attribute("revision"));

    std::map<std::string, std::string> texts;
    for (const Element* s : adml->all("string")) texts[s->attribute("id")] = s->text;
    std::set<std::string> referenced;
    for (const char* kind : {"policy", "category", "definition"})
        for (const Element* e : admx->all(kind))
            for (const char* attribute : {"displayName", "explainText"})
                if (!e->attribute(attribute).empty()) {
                    const std::string id = string_ref(e->attribute(attribute));
                    EXPECT_FALSE(id.empty()) << e->attribute("name") << " " << attribute;
                    referenced.insert(id);
                }
    for (const std::string& id : referenced) EXPECT_FALSE(texts[id].empty()) << "no text for " << id;

    std::set<std::string> categories, supported;
    for (const Element* c : admx->all("category")) categories.insert(c->attribute("name"));
    for (const Element* d : admx->all("definition")) supported.insert(d->attribute("name"));

    std::map<std::string, const Element*> by_value;
    for (const Element* p : admx->all("policy")) by_value[p->attribute("valueName")] = p;
    ASSERT_EQ(by_value.size(), kPolicies.size()) << "the template and the shell know different policies";
    for (const PolicyEntry& entry : kPolicies) {
        SCOPED_TRACE(std::string(entry.name));
        auto it = by_value.find(std::string(entry.name));
        ASSERT_NE(it, by_value.end()) << "the template has no policy for the value the shell reads";
        const Element& p = *it->second;
        EXPECT_EQ(p.attribute("key"), kPolicyKey);
        // Both hives: the shell reads HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER.
        EXPECT_EQ(p.attribute("class"), "Both");
        // A switch: the REG_DWORD 1 when enabled, 0 when disabled.
        ASSERT_NE(p.child("enabledValue"), nullptr);
        ASSERT_NE(p.child("disabledValue"), nullptr);
        ASSERT_NE(p.child("enabledValue")->child("decimal"), nullptr);
        ASSERT_NE(p.child("disabledValue")->child("decimal"), nullptr);
        EXPECT_EQ(p.child("enabledValue")->child("decimal")->attribute("value"), "1");
        EXPECT_EQ(p.child("disabledValue")->child("decimal")->attribute("value"), "0");
        EXPECT_EQ(p.child("elements"), nullptr);
        ASSERT_NE(p.child("parentCategory"), nullptr);
        EXPECT_TRUE(categories.contains(p.child("parentCategory")->attribute("ref")));
        ASSERT_NE(p.child("supportedOn"), nullptr);
        EXPECT_TRUE(supported.contains(p.child("supportedOn")->attribute("ref")));
    }
}

} // namespace
} // namespace velmora::policy
