// Generated mask documents of a chosen size, for the bounded-loading tests and benchmarks.
#pragma once

#include <cstdio>
#include <string>

namespace TestHost {

inline std::string NumberedName(const char *prefix, int i)
{
	char text[24];
	std::snprintf(text, sizeof(text), "%s%06d", prefix, i);
	return text;
}

// `count` parts, each hung from the one before: listed in name order, so every parent is
// built before its child and no build nests.
inline std::string PartChainMask(int count)
{
	std::string json = "{\"name\": \"part chain\", \"parts\": {";
	json.reserve(size_t(count) * 40 + 64);
	for (int i = 0; i < count; ++i) {
		json += i ? ",\n\"" : "\n\"";
		json += NumberedName("p", i);
		json += "\": {";
		if (i) {
			json += "\"parent\": \"";
			json += NumberedName("p", i - 1);
			json += "\"";
		}
		json += "}";
	}
	json += "}}";
	return json;
}

// `count` materials, each naming the next by name as its texture (the last names a built-in
// image). The parts go in name order and part i draws material count-1-i, so every material
// is read after the one it names and no read nests. The first material by name heads the
// chain: only the document and its part hold it, every other one is also held by the one
// before it, so a document whose map went in name order would free the head last, with the
// whole chain behind it.
inline std::string MaterialChainMask(int count)
{
	std::string parts, resources;
	parts.reserve(size_t(count) * 36);
	resources.reserve(size_t(count) * 150);
	for (int i = 0; i < count; ++i) {
		parts += i ? ",\n\"" : "\n\"";
		parts += NumberedName("p", i) + "\": {\"resource\": \"" + NumberedName("m", count - 1 - i) + "\"}";
		resources += i ? ",\n\"" : "\n\"";
		resources += NumberedName("m", i) +
			     "\": {\"type\": \"material\", \"effect\": \"effectDefault\", \"parameters\": {\"image\": "
			     "{\"type\": \"texture\", \"value\": \"" +
			     (i + 1 < count ? NumberedName("m", i + 1) : std::string("imageWhite")) + "\"}}}";
	}
	return "{\"name\": \"material chain\", \"parts\": {" + parts + "},\n\"resources\": {" + resources + "}}";
}

} // namespace TestHost
