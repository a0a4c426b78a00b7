/*
 * Loads mask documents from JSON text in temporary files and checks the parts, resources and
 * animations they give, what is logged or thrown for bad input, and the order of work in a tick.
 * The filter's own parts and the recording resources are put into a document before its load, so
 * the tests can see whether the file's entries replace them or refer to them. Recorders write
 * their calls to a journal, which is how update order, current part and instance key are observed.
 * Parts and resources are also looked up by name after a load, and a lookup that reads the file
 * again shows up as another log line.
 */
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "LogCatcher.h"
#include "MaskTestSupport.h"
#include "TempFile.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/IBase.h"
#include "utils/Errors.h"

namespace {

using Mask::MaskData;
using Mask::Part;
using Mask::Resource::IBase;
using Mask::Resource::Type;
using MaskTest::Call;
using MaskTest::Recorder;

// Compared with the whole exception text, so the wording is part of what is tested.
const std::string kEmptyName = "name must be at least one character long";

// A document with the filter's three parts, loaded from JSON text written to a file.
class MaskDoc : public ::testing::Test {
protected:
	// Has to run before Load when the file's parts name this resource: they then get this object,
	// and its calls go to the fixture's journal.
	std::shared_ptr<Recorder> AddRecorder(const std::string &name, Type type = Type::Image)
	{
		auto resource = std::make_shared<Recorder>(&mask, name, &journal, type);
		mask.AddResource(name, resource);
		return resource;
	}

	// Loads the text; returns the file's path.
	std::string Load(const std::string &json)
	{
		// The fixture keeps each file object, so one test can load several documents in turn.
		files.push_back(std::make_unique<TestHost::TempFile>(json));
		mask.Load(files.back()->Path());
		return files.back()->Path();
	}

	// The names of the updated resources in call order, with repeats kept; other kinds of journal
	// entries are left out.
	std::vector<std::string> Updated() const
	{
		std::vector<std::string> names;
		for (const Call &call : journal)
			if (call.what == "update")
				names.push_back(call.resource);
		return names;
	}

	// The order of these members matters. The log catcher comes first, so it is there while the
	// document is built and torn down. The journal comes before the mask because recorders held by
	// the mask keep its address, and members are destroyed in reverse order.
	TestHost::LogCatcher log;
	std::vector<std::unique_ptr<TestHost::TempFile>> files;
	std::vector<Call> journal;
	MaskData mask;
	MaskTest::BuiltInParts builtIns{mask};
};

TEST(MaskDocApi, NamesPointersAndDuplicatesAreChecked)
{
	MaskData mask;
	auto part = std::make_shared<Part>();
	std::vector<Call> journal;
	auto resource = std::make_shared<Recorder>(&mask, "r", &journal);
	struct Case {
		std::function<void()> call;
		std::string message;
	};
	// These two names are taken first so that the "already present" cases below have something to
	// collide with.
	mask.AddPart("p", part);
	mask.AddResource("r", resource);
	const Case cases[] = {
		{[&] { mask.AddPart("", part); }, kEmptyName},
		{[&] { mask.AddPart("q", nullptr); }, "part is a null pointer"},
		{[&] { mask.AddPart("p", std::make_shared<Part>()); }, "part is already present"},
		{[&] { mask.AddResource("", resource); }, kEmptyName},
		{[&] { mask.AddResource("s", nullptr); }, "resource is a null pointer"},
		{[&] { mask.AddResource("r", resource); }, "resource is already present"},
		{[&] { mask.GetPart(""); }, kEmptyName},
		{[&] { mask.GetResource(""); }, kEmptyName},
	};
	for (const Case &c : cases) {
		try {
			c.call();
			ADD_FAILURE() << "no error, expected " << c.message;
		} catch (const std::invalid_argument &e) {
			EXPECT_EQ(e.what(), c.message);
		}
	}
	// The refused calls changed nothing: the first objects are still the ones held, and the
	// rejected duplicate did not replace them.
	EXPECT_EQ(mask.GetPart("p"), part);
	EXPECT_EQ(mask.GetResource("r"), resource);
	EXPECT_EQ(mask.Parts().size(), 1u);
	EXPECT_EQ(mask.Resources().size(), 1u);
	// AddPart itself ties the part to its document and sets the hash from the name; the test sets
	// neither.
	EXPECT_EQ(part->mask, &mask);
	EXPECT_EQ(part->hash, IBase::HashName("p"));
	// Nothing loaded: lookups find nothing and write nothing.
	EXPECT_FALSE(mask.GetPart("elsewhere"));
	EXPECT_FALSE(mask.GetResource("elsewhere"));
}

TEST(MaskDocLoad, AFileThatCannotBeParsedKeepsTheBuiltInParts)
{
	const char *texts[] = {
		"{ \"parts\": { \"a\": {} ",                     // cut short
		"{\"parts\": {\"a\": {}}, \"parts\": {}}",      // duplicate key fails the whole file
		"",                                             // empty file
	};
	for (const char *text : texts) {
		MaskData mask;
		MaskTest::BuiltInParts builtIns(mask);
		TestHost::TempFile file(text);
		try {
			mask.Load(file.Path());
			ADD_FAILURE() << "parsed: " << text;
		} catch (const std::ios_base::failure &e) {
			// A parse failure carries the stream error code and names the file, so a caller can
			// tell the user which mask is broken.
			EXPECT_EQ(e.code(), std::make_error_code(std::io_errc::stream));
			EXPECT_NE(std::string(e.what()).find(file.Path()), std::string::npos) << e.what();
		}
		EXPECT_EQ(mask.Parts().size(), 3u) << text;
		EXPECT_FALSE(mask.GetPart("a"));
		EXPECT_FALSE(mask.GetResource("a"));
		// Still empty, not "unknown": the header defaults are applied after a successful parse.
		EXPECT_EQ(mask.Name(), "");
	}

	MaskData mask;
	EXPECT_THROW(mask.Load("/nonexistent/folder/mask.json"), std::ios_base::failure);
}

// If the document read before were kept, the lookup of "faulty" would read its entry again and log
// the missing type. An empty log after the failed load therefore shows that the old data is gone.
TEST_F(MaskDoc, AFailedParseReleasesTheDocumentReadBefore)
{
	Load(R"({"parts": {}, "resources": {"faulty": {"file": "x"}}})");
	TestHost::TempFile bad("{");
	EXPECT_THROW(mask.Load(bad.Path()), std::ios_base::failure);
	// Drops what the loads logged, so the count below covers the lookup alone.
	log.Clear();
	EXPECT_FALSE(mask.GetResource("faulty"));
	EXPECT_EQ(log.CountContaining("missing type"), 0u);
}

TEST_F(MaskDoc, HeaderTextsAndTheirDefaults)
{
	Load(R"({"name": "Cat", "website": "example.org", "author": 5, "parts": {}})");
	EXPECT_EQ(mask.Name(), "Cat");
	EXPECT_EQ(mask.Description(), "");
	EXPECT_EQ(mask.Author(), ""); // given, but not text
	EXPECT_EQ(mask.Website(), "example.org");

	// A second load replaces all four texts. Absent name and author become "unknown", while an
	// author of the wrong type, as above, becomes empty; the website of the first document does
	// not linger.
	Load(R"({"parts": {}})");
	EXPECT_EQ(mask.Name(), "unknown");
	EXPECT_EQ(mask.Description(), "");
	EXPECT_EQ(mask.Author(), "unknown");
	EXPECT_EQ(mask.Website(), "");
}

TEST(MaskDocLoad, AMissingOrMalformedPartsSectionReadsNoPartsAndNoAnimations)
{
	struct Case {
		const char *parts;
		const char *line;
	};
	const Case cases[] = {
		{"", "[Morvane] Parts section is missing in mask definition '%s'."},
		{R"("parts": null,)", "[Morvane] Parts section is missing in mask definition '%s'."},
		{R"("parts": [{"a": {}}],)", "[Morvane] Parts section is malformed in mask definition '%s'."},
		{R"("parts": "a",)", "[Morvane] Parts section is malformed in mask definition '%s'."},
		{R"("parts": 1,)", "[Morvane] Parts section is malformed in mask definition '%s'."},
	};
	for (const Case &c : cases) {
		TestHost::LogCatcher log;
		std::vector<Call> journal;
		MaskData mask;
		MaskTest::BuiltInParts builtIns(mask);
		// Would be updated by the tick if the animation section were read, so the empty journal
		// below proves that it was not.
		mask.AddResource("anim", std::make_shared<Recorder>(&mask, "anim", &journal, Type::Animation));
		TestHost::TempFile file(std::string("{") + c.parts +
					R"("name": "kept", "resources": {"anim": {"type": "animation"}}})");
		mask.Load(file.Path());

		std::string expected = c.line;
		// Puts the real path in place of the two characters of "%s".
		expected.replace(expected.find("%s"), 2, file.Path());
		ASSERT_EQ(log.Lines().size(), 1u) << c.parts;
		EXPECT_EQ(log.Lines()[0].text, expected);
		EXPECT_EQ(log.Lines()[0].level, LOG_ERROR);
		// The load goes on past the bad section as far as the header texts.
		EXPECT_EQ(mask.Name(), "kept");
		EXPECT_EQ(mask.Parts().size(), 3u);
		EXPECT_TRUE(mask.Animations().empty());
		mask.Tick(0.1f);
		EXPECT_TRUE(journal.empty()) << c.parts;
	}
}

TEST_F(MaskDoc, PartKeysAndTheirDefaults)
{
	Load(R"({"parts": {
		"plain": {},
		"full": {"position": {"x": 1, "y": 2, "z": 3}, "rotation": {"x": 0.5, "y": -0.25, "z": 2},
		         "scale": {"x": 2}},
		"quat": {"rotation": {"x": 1}, "qrotation": {"z": 0.6, "w": 0.8}},
		"odd": {"position": 5, "scale": "big", "rotation": [1, 2, 3], "qrotation": true},
		"junk": 3
	}})");
	EXPECT_TRUE(log.Lines().empty());
	// Five entries are listed and four are built: "junk" is a number, not an object, and is passed
	// over without a log line.
	EXPECT_EQ(mask.Parts().size(), 3u + 4u);
	EXPECT_FALSE(mask.GetPart("junk"));

	auto plain = mask.GetPart("plain");
	ASSERT_TRUE(plain);
	EXPECT_EQ(plain->mask, &mask);
	EXPECT_EQ(plain->hash, IBase::HashName("plain"));
	EXPECT_FALSE(plain->parent);
	EXPECT_TRUE(plain->resources.empty());
	EXPECT_FALSE(plain->useQuaternion);
	// A new part starts dirty, so its matrix is still to be computed by the first transform
	// update.
	EXPECT_TRUE(plain->localDirty);
	// Without a "scale" the default of 1 stays on each axis, unlike a "scale" that is given but
	// lacks members, as in "full" below.
	EXPECT_EQ(plain->scale.x, 1.0f);
	EXPECT_EQ(plain->scale.y, 1.0f);
	EXPECT_EQ(plain->scale.z, 1.0f);
	EXPECT_EQ(plain->qrotation.w, 1.0f);

	auto full = mask.GetPart("full");
	ASSERT_TRUE(full);
	EXPECT_EQ(full->position.x, 1.0f);
	EXPECT_EQ(full->position.y, 2.0f);
	EXPECT_EQ(full->position.z, 3.0f);
	EXPECT_EQ(full->rotation.x, 0.5f);
	EXPECT_EQ(full->rotation.y, -0.25f);
	EXPECT_EQ(full->rotation.z, 2.0f);
	// A member missing from a vector object reads as 0.
	EXPECT_EQ(full->scale.x, 2.0f);
	EXPECT_EQ(full->scale.y, 0.0f);
	EXPECT_EQ(full->scale.z, 0.0f);
	EXPECT_FALSE(full->useQuaternion);

	auto quat = mask.GetPart("quat");
	ASSERT_TRUE(quat);
	EXPECT_TRUE(quat->useQuaternion);
	EXPECT_EQ(quat->qrotation.x, 0.0f);
	EXPECT_EQ(quat->qrotation.z, 0.6f);
	EXPECT_EQ(quat->qrotation.w, 0.8f);
	EXPECT_EQ(quat->rotation.x, 1.0f); // kept, but without effect

	// Values that are not objects leave the defaults; "qrotation" still switches to quaternions.
	auto odd = mask.GetPart("odd");
	ASSERT_TRUE(odd);
	EXPECT_EQ(odd->position.x, 0.0f);
	EXPECT_EQ(odd->scale.y, 1.0f);
	EXPECT_EQ(odd->rotation.z, 0.0f);
	EXPECT_TRUE(odd->useQuaternion);
	EXPECT_EQ(odd->qrotation.w, 1.0f);
}

TEST_F(MaskDoc, PartsOfTheFilterAreNeverReadFromTheFile)
{
	Load(R"({"parts": {"root": {"position": {"x": 5}, "parent": "world"}, "nose": {"scale": {"x": 3}},
	                   "child": {"parent": "nose"}}})");
	// The names "root" and "nose" are already in the document, so the file's entries for them are
	// ignored as a whole, parent included. A part from the file may still name one as its parent,
	// as "child" does.
	EXPECT_EQ(mask.GetPart("root"), builtIns.root);
	EXPECT_EQ(builtIns.root->position.x, 0.0f);
	EXPECT_FALSE(builtIns.root->parent);
	EXPECT_EQ(builtIns.nose->scale.x, 1.0f);
	EXPECT_EQ(builtIns.nose->parent, builtIns.root);
	EXPECT_EQ(mask.GetPart("child")->parent, builtIns.nose);
}

TEST_F(MaskDoc, AParentListedLaterIsBuiltFirstAndReadOnce)
{
	Load(R"({"parts": {"a": {"parent": "b"}, "b": {"resource": "faulty", "parent": "c"}, "c": {}},
	         "resources": {"faulty": {"file": "f"}}})");
	// Building "a" asks for "b", which asks for "c", so they are finished in the order c, b, a.
	auto a = mask.GetPart("a"), b = mask.GetPart("b"), c = mask.GetPart("c");
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(a->parent, b);
	EXPECT_EQ(b->parent, c);
	EXPECT_FALSE(c->parent);
	// "b" was read while "a" was built and not again at its own turn.
	EXPECT_EQ(log.Count("[Morvane] Resource 'faulty' is missing type."), 1u);
}

TEST_F(MaskDoc, ParentCyclesEndAtThePartUnderConstruction)
{
	Load(R"({"parts": {"a": {"parent": "b"}, "b": {"parent": "a"}, "self": {"parent": "self"},
	                   "orphan": {"parent": "nowhere"}}})");
	auto a = mask.GetPart("a"), b = mask.GetPart("b");
	ASSERT_TRUE(a && b);
	// "a" is built first and asks for "b", which asks for "a" again. "a" is still under
	// construction, so "b" is finished without a parent and "a" then gets "b". The cycle is broken
	// at the part that would close it, and "self" loses its parent in the same way.
	EXPECT_EQ(a->parent, b);
	EXPECT_FALSE(b->parent);
	ASSERT_TRUE(mask.GetPart("self"));
	EXPECT_FALSE(mask.GetPart("self")->parent);
	ASSERT_TRUE(mask.GetPart("orphan"));
	EXPECT_FALSE(mask.GetPart("orphan")->parent);
	EXPECT_TRUE(log.Lines().empty());
	mask.UpdateTransforms(); // ends
}

// Names that are not text, such as 12 or an object, read as the empty name and end the load alike.
// The error is std::invalid_argument, not the stream failure of a bad parse, and parts finished
// before it stay in the document.
TEST(MaskDocLoad, AnEmptyNameEndsTheLoadAndKeepsWhatWasBuilt)
{
	// "a" sorts first and is built; "b" carries the empty name. A part named "" sorts first.
	struct Case {
		const char *b;
		bool aBuilt;
	};
	const Case cases[] = {
		{R"("b": {"resource": ""})", true},
		{R"("b": {"resource": 12})", true},
		{R"("b": {"resources": {"k": ""}})", true},
		{R"("b": {"resources": {"k": 3}})", true},
		{R"("b": {"parent": ""})", true},
		{R"("b": {"parent": {"name": "a"}})", true},
		{R"("": {})", false},
	};
	for (const auto &[b, aBuilt] : cases) {
		MaskData mask;
		MaskTest::BuiltInParts builtIns(mask);
		TestHost::TempFile file(std::string(R"({"parts": {"a": {}, )") + b + "}}");
		try {
			mask.Load(file.Path());
			ADD_FAILURE() << "loaded " << b;
		} catch (const std::invalid_argument &e) {
			EXPECT_EQ(e.what(), kEmptyName) << b;
		}
		// The part whose entry failed is not added, even though its construction had begun.
		EXPECT_EQ(mask.Parts().count("a"), aBuilt ? 1u : 0u) << b;
		EXPECT_FALSE(mask.Parts().count("b")) << b;
	}
}

TEST_F(MaskDoc, FailedResourcesAreNotRememberedAndAreReadAtEveryRequest)
{
	Load(R"({"parts": {"a": {"resource": "faulty"}, "b": {"resources": {"k": "faulty", "m": "hologram"}}},
	         "resources": {"faulty": {"file": "x"}, "hologram": {"type": "hologram"}, "number": 4}})");
	const std::string line = "[Morvane] Resource 'faulty' is missing type.";
	// One line for each of the two parts that name it. The failure is not stored, so the direct
	// lookup below reads the entry again and makes it three.
	EXPECT_EQ(log.Count(line), 2u);
	EXPECT_TRUE(mask.GetPart("a")->resources.empty());
	EXPECT_TRUE(mask.GetPart("b")->resources.empty());
	EXPECT_FALSE(mask.GetResource("faulty"));
	EXPECT_EQ(log.Count(line), 3u);
	EXPECT_FALSE(mask.Resources().count("faulty"));
	// An unknown type, a value that is not an object and a name not in the file: nothing, silently.
	log.Clear();
	EXPECT_FALSE(mask.GetResource("hologram"));
	EXPECT_FALSE(mask.GetResource("number"));
	EXPECT_FALSE(mask.GetResource("absent"));
	EXPECT_TRUE(log.Lines().empty());
	EXPECT_TRUE(mask.Resources().empty());
}

// The position and the single "resource" are read before "resources" turns out to be an array;
// reading then stops, so the parent is never reached. The half-read part is returned to whoever
// asks but is not added to the document.
TEST_F(MaskDoc, ABadResourcesSectionGivesThePartOutButKeepsItOutOfTheDocument)
{
	auto r1 = AddRecorder("r1");
	Load(R"({"parts": {"p": {"position": {"x": 4}, "resource": "r1", "resources": ["r1"], "parent": "nose"},
	                   "q": {"resources": "r1"}}})");
	EXPECT_EQ(log.Count("[Morvane] Bad resources section in 'p'."), 1u);
	EXPECT_EQ(log.Count("[Morvane] Bad resources section in 'q'."), 1u);
	EXPECT_FALSE(mask.Parts().count("p"));

	auto p = mask.GetPart("p");
	ASSERT_TRUE(p);
	EXPECT_EQ(p->position.x, 4.0f);
	ASSERT_EQ(p->resources.size(), 1u);
	EXPECT_EQ(p->resources[0], r1);
	EXPECT_FALSE(p->parent); // not read
	// One line came from the load and one from the lookup above. The next lookup builds yet
	// another object, since nothing was stored.
	EXPECT_EQ(log.Count("[Morvane] Bad resources section in 'p'."), 2u);
	EXPECT_NE(mask.GetPart("p"), p); // built afresh each time

	// Ticks visit the parts held by the document, so the resource "r1" of the part "p" is not
	// updated.
	mask.Tick(0.016f);
	EXPECT_TRUE(Updated().empty());
}

TEST_F(MaskDoc, ResourcesOfAPartGoInFileOrderAndAreShared)
{
	auto r0 = AddRecorder("r0"), r1 = AddRecorder("r1"), r2 = AddRecorder("r2");
	// The host yields object members sorted by name: "m" before "z".
	Load(R"({"parts": {"a": {"resources": {"z": "r1", "m": "r2"}, "resource": "r0"},
	                   "b": {"resource": "r0", "resources": {"only": "missing"}}}})");
	auto a = mask.GetPart("a"), b = mask.GetPart("b");
	ASSERT_TRUE(a && b);
	ASSERT_EQ(a->resources.size(), 3u);
	// "resource" comes first although the file lists it after "resources".
	EXPECT_EQ(a->resources[0], r0);
	EXPECT_EQ(a->resources[1], r2);
	EXPECT_EQ(a->resources[2], r1);
	// The unknown name "missing" is skipped and leaves no empty entry in the list.
	ASSERT_EQ(b->resources.size(), 1u);
	EXPECT_EQ(b->resources[0], r0);
	EXPECT_EQ(mask.Resources().size(), 3u);
}

TEST_F(MaskDoc, AReservedNameNeverReadsTheMasksOwnResource)
{
	Load(R"({"parts": {}, "resources": {"imageWhite": {"file": "x"}, "meshCube": {"type": "image"},
	                                    "effectPhong": {"file": "y"}}})");
	for (const char *name : {"imageWhite", "meshCube", "effectPhong"}) {
		// Without a module the built-in's file cannot be found: the lookup says so, and the
		// mask's member of that name stays unread.
		EXPECT_THROW(mask.GetResource(name), Plugin::file_not_found_error) << name;
	}
	// The file's entry for "imageWhite" lacks a type, so reading it would have logged this.
	EXPECT_EQ(log.CountContaining("missing type"), 0u);
	// Names that differ in case or blanks are not reserved: the member is read.
	Load(R"({"parts": {}, "resources": {"imagewhite": {"file": "x"}, "imageWhite ": {"file": "x"}}})");
	EXPECT_FALSE(mask.GetResource("imagewhite"));
	EXPECT_FALSE(mask.GetResource("imageWhite "));
	EXPECT_EQ(log.CountContaining("missing type"), 2u);
}

// Covers the phases of one tick and their order, the part and key each resource sees, and what
// Clear leaves behind.
TEST_F(MaskDoc, TickRunsAnimationsThenTransformsThenEveryPartsResourcesInByteOrder)
{
	AddRecorder("anim", Type::Animation);
	AddRecorder("cased", Type::Animation);
	AddRecorder("imageLike", Type::Image);
	AddRecorder("rz");
	AddRecorder("ra");
	AddRecorder("re");
	Load(R"({"parts": {"a": {"resource": "ra", "position": {"x": 2}}, "Z": {"resource": "rz"},
	                   "\u00e9": {"resource": "re", "parent": "a"}, "b": {"resource": "anim"}},
	         "resources": {"anim": {"type": "animation"}, "cased": {"type": "Animation"},
	                       "imageLike": {"type": "animation"}}})");
	// "cased" is left out because the type name must match in case. "imageLike" is left out
	// because the object found under that name is an image, whatever the file says.
	ASSERT_EQ(mask.Animations().size(), 1u);
	EXPECT_TRUE(mask.Animations().count("anim"));

	// Tick writes its own document into "root" before the animations run.
	MaskData other;
	// Adding "root" to another document points its mask there. The tick has to set it back, or the
	// animations would run with a part that refers to the wrong document.
	other.AddPart("root", builtIns.root);
	ASSERT_EQ(builtIns.root->mask, &other);

	mask.Tick(0.5f);
	EXPECT_EQ(builtIns.root->mask, &mask);
	// "anim" appears twice: first in the animation phase, then as the resource of part "b".
	const std::vector<std::string> order = {"anim", "rz", "ra", "anim", "re"};
	EXPECT_EQ(Updated(), order); // "Z" < "a" < "b" < "\xc3\xa9"
	// The animation runs at "root" with nothing pushed; a part's resources under its hash.
	EXPECT_EQ(journal[0].part, builtIns.root.get());
	EXPECT_EQ(journal[0].key, 0u);
	auto e = mask.GetPart("\xc3\xa9");
	EXPECT_EQ(journal[4].part, e.get());
	// At depth one the key is the part's hash combined with the empty key 0.
	EXPECT_EQ(journal[4].key, Mask::InstanceDataStore::Combine(0, IBase::HashName("\xc3\xa9")));
	// Each push during the tick was matched by a pop, so the next tick starts from key 0 again.
	EXPECT_EQ(mask.store.Depth(), 0u);
	EXPECT_EQ(mask.store.CurrentKey(), 0u);
	// The transforms are current after the tick.
	EXPECT_FALSE(e->globalDirty);
	// The part has no offset of its own; the 2 comes from its parent "a".
	EXPECT_EQ(e->globalMatrix.t.x, 2.0f);

	// Clear drops parts and resources; the animations stay with the document.
	mask.Clear();
	EXPECT_TRUE(mask.Parts().empty());
	EXPECT_TRUE(mask.Resources().empty());
	EXPECT_EQ(mask.Animations().size(), 1u);
	// If the parsed file were still held, this lookup would build "a" again from its entry.
	EXPECT_FALSE(mask.GetPart("a")); // the file is released too
}

TEST_F(MaskDoc, WithoutRootNoAnimationRuns)
{
	MaskData bare;
	bare.AddResource("anim", std::make_shared<Recorder>(&bare, "anim", &journal, Type::Animation));
	TestHost::TempFile file(R"({"parts": {"a": {"resource": "anim"}}, "resources": {"anim": {"type": "animation"}}})");
	bare.Load(file.Path());
	ASSERT_EQ(bare.Animations().size(), 1u);
	// The animation phase needs "root" to run at and is skipped without it; the resources of the
	// parts are updated all the same.
	bare.Tick(0.1f);
	ASSERT_EQ(journal.size(), 1u); // only at part "a"
	EXPECT_EQ(journal[0].part, bare.GetPart("a").get());
}

TEST_F(MaskDoc, ADeeplyNestedParentChainIsCutInsteadOfExhaustingTheStack)
{
	// p000 -> p001 -> ... -> p399: building p000 builds the whole chain nested.
	std::string json = R"({"parts": {)";
	// Has to exceed kMaxPartNesting, but by no more than that limit again, because the rest of the
	// chain must fit without a second cut. The zero-padded names sort in numeric order, so p000 is
	// built first.
	const int count = 400;
	for (int i = 0; i < count; ++i) {
		char entry[64];
		if (i + 1 < count)
			snprintf(entry, sizeof(entry), R"("p%03d": {"parent": "p%03d"},)", i, i + 1);
		else
			snprintf(entry, sizeof(entry), R"("p%03d": {}}})", i);
		json += entry;
	}
	Load(json);
	EXPECT_EQ(mask.Parts().size(), 3u + count);
	EXPECT_EQ(log.CountContaining("nested deeper"), 1u);
	// The part at the nesting limit is built without its parent, and the part after it starts a
	// new chain at its own turn. If the limit were 300, p000 to p299 would be built nested, p299
	// would have no parent, and p300 would still get p301.
	const int cut = static_cast<int>(MaskData::kMaxPartNesting) - 1;
	char name[16];
	snprintf(name, sizeof(name), "p%03d", cut);
	EXPECT_FALSE(mask.GetPart(name)->parent);
	snprintf(name, sizeof(name), "p%03d", cut - 1);
	EXPECT_TRUE(mask.GetPart(name)->parent);
	snprintf(name, sizeof(name), "p%03d", cut + 1);
	EXPECT_TRUE(mask.GetPart(name)->parent);
}

TEST(MaskDocParts, PartsHeldElsewhereKeepTheirParentsWhenADocumentGoes)
{
	auto root = std::make_shared<Part>();
	auto nose = std::make_shared<Part>(root);
	auto hat = std::make_shared<Part>(nose);
	{
		MaskData mask;
		mask.AddPart("root", root);
		mask.AddPart("nose", nose);
		mask.AddPart("hat", std::make_shared<Part>(nose));
		// The same object as the local hat, so it outlives the document; the part named "hat" is a
		// different one, held by the document alone.
		mask.AddPart("brim", hat);
	}
	EXPECT_EQ(nose->parent, root);
	EXPECT_EQ(hat->parent, nose);
	// The document's own reference and that of its "hat" part are gone. A document that cleared
	// parents on its way out would also fail the two checks above.
	EXPECT_EQ(nose.use_count(), 2); // ours and the hat's
}

TEST(MaskDocParts, AVeryLongParentChainUpdatesAndReleasesWithoutRecursion)
{
	// Long enough that a recursive transform update or a cascading release would overflow an
	// 8 MiB stack.
	const int count = 400000;
	auto mask = std::make_unique<MaskData>();
	std::shared_ptr<Part> parent;
	char name[16];
	for (int i = 0; i < count; ++i) {
		auto part = std::make_shared<Part>(parent);
		vec3_set(&part->position, 1.0f, 0.0f, 0.0f);
		// Counts down while the chain grows: the topmost part is c0399999 and the deepest
		// c0000000. The deepest therefore sorts first, when none of its ancestors is up to date,
		// which is the worst case for the update.
		snprintf(name, sizeof(name), "c%07d", count - 1 - i); // the deepest part comes first
		mask->AddPart(name, part);
		parent = part;
	}
	// A weak pointer, so that the test itself does not keep the chain alive; after the reset the
	// document owns all of it.
	std::weak_ptr<Part> deepest = parent;
	parent.reset();
	mask->UpdateTransforms();
	// Each part adds 1 along x, so the deepest ends at 400000. Whole numbers up to 2^24 are exact
	// in a float, so an exact comparison works.
	EXPECT_EQ(deepest.lock()->globalMatrix.t.x, static_cast<float>(count));
	mask.reset();
	// The release has to reach the far end of the chain: any reference left on the deepest part
	// would keep it from expiring.
	EXPECT_TRUE(deepest.expired());
}

} // namespace
