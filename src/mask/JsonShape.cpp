#include "mask/JsonShape.h"

#include <vector>

namespace Mask {

namespace {

// The host's parser refuses deeper nesting; deeper containers are not tracked.
constexpr size_t kMaxDepth = 2048;

bool IsScalarByte(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}

} // namespace

JsonShape JsonShape::Measure(std::string_view text, uint64_t maxValues, uint64_t maxComparisons)
{
	JsonShape shape;
	// For each open container: the members counted so far, or -1 for an array.
	std::vector<int64_t> open;
	open.reserve(64);
	// Inside an object, the next string is a member name rather than a value.
	bool expectName = false;
	const size_t n = text.size();
	for (size_t i = 0; i < n; ++i) {
		const char c = text[i];
		switch (c) {
		case '"': {
			size_t j = i + 1;
			while (j < n && text[j] != '"')
				j += text[j] == '\\' ? 2 : 1;
			i = j;
			if (expectName) {
				expectName = false;
				if (!open.empty() && open.back() >= 0) {
					shape.memberComparisons += static_cast<uint64_t>(open.back());
					++open.back();
				}
			} else {
				++shape.values;
			}
			break;
		}
		case '{':
		case '[':
			++shape.values;
			if (open.size() < kMaxDepth)
				open.push_back(c == '{' ? 0 : -1);
			expectName = c == '{';
			break;
		case '}':
		case ']':
			if (!open.empty())
				open.pop_back();
			expectName = false;
			break;
		case ',':
			expectName = !open.empty() && open.back() >= 0;
			break;
		default:
			if (IsScalarByte(c)) {
				++shape.values;
				while (i + 1 < n && IsScalarByte(text[i + 1]))
					++i;
			}
			break;
		}
		if (shape.values > maxValues || shape.memberComparisons > maxComparisons)
			break;
	}
	return shape;
}

} // namespace Mask
