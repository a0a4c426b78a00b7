#include "mask/resources/Effect.h"

#include <cctype>
#include <stdexcept>
#include <vector>

#include <obs-module.h>

#include "gs/Effect.h"
#include "gs/GraphicsContext.h"
#include "mask/MaskData.h"
#include "mask/resources/EffectCheck.h"
#include "mask/resources/LoadError.h"
#include "mask/resources/PayloadDecode.h"
#include "utils/Utils.h"

namespace Mask::Resource {

namespace {

constexpr auto Fail = FailLoad;

// The text as the host's lexer sees it: backslash-newline splices joined and the "??="
// trigraph read as '#'.
std::string Unspliced(std::string_view source)
{
	std::string text;
	text.reserve(source.size());
	for (size_t i = 0; i < source.size(); ++i) {
		if (source[i] == '\\') {
			size_t j = i + 1;
			if (j < source.size() && source[j] == '\r')
				++j;
			if (j < source.size() && source[j] == '\n') {
				i = j;
				continue;
			}
		}
		if (source.compare(i, 3, "?\?=") == 0) {
			text.push_back('#');
			i += 2;
			continue;
		}
		text.push_back(source[i]);
	}
	return text;
}

// Index of the first character after blanks, line ends and comments from `i` on.
size_t SkipBlanks(const std::string &text, size_t i)
{
	while (i < text.size()) {
		const char c = text[i];
		if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
			++i;
		} else if (text.compare(i, 2, "/*") == 0) {
			const size_t end = text.find("*/", i + 2);
			i = end == std::string::npos ? text.size() : end + 2;
		} else if (text.compare(i, 2, "//") == 0) {
			const size_t end = text.find('\n', i + 2);
			i = end == std::string::npos ? text.size() : end + 1;
		} else {
			break;
		}
	}
	return i;
}

// Bytes an integer or boolean parameter holds; 0 for other kinds.
size_t IntegerSize(gs_shader_param_type type)
{
	switch (type) {
	case GS_SHADER_PARAM_BOOL:
	case GS_SHADER_PARAM_INT:
		return sizeof(int32_t);
	case GS_SHADER_PARAM_INT2:
		return 2 * sizeof(int32_t);
	case GS_SHADER_PARAM_INT3:
		return 3 * sizeof(int32_t);
	case GS_SHADER_PARAM_INT4:
		return 4 * sizeof(int32_t);
	default:
		return 0;
	}
}

// The host's effect parser stores an integer default in 8 bytes, which the OpenGL back end
// refuses, so integer parameters have no usable default; one that has never been set makes
// every draw log an error. Materials set the light integers only for the lights they find,
// so hand every integer parameter without a default a zero once, through the passes of
// "Draw": the back end keeps a parameter's last value until it is set again.
void PrimeIntegers(gs_effect_t *effect)
{
	gs_technique_t *technique = gs_effect_get_technique(effect, "Draw");
	if (!technique)
		return;
	GS::GraphicsContext context;
	const size_t passes = gs_technique_begin(technique);
	const size_t count = gs_effect_get_num_params(effect);
	const uint8_t zeros[16] = {};
	for (size_t i = 0; i < count; ++i) {
		gs_eparam_t *param = gs_effect_get_param_by_idx(effect, i);
		gs_effect_param_info info;
		gs_effect_get_param_info(param, &info);
		const size_t size = IntegerSize(info.type);
		if (size && gs_effect_get_default_val_size(param) != size)
			gs_effect_set_val(param, zeros, size);
	}
	for (size_t pass = 0; pass < passes; ++pass)
		if (gs_technique_begin_pass(technique, pass))
			gs_technique_end_pass(technique);
	gs_technique_end(technique);
}

// Refuses source that did not pass the effect check (one error line naming the effect).
void RequireCheck(const std::string &name, const std::string &source, const std::atomic<bool> *stop)
{
	const EffectCheck::Result result = EffectCheck::Check(source, stop);
	switch (result.verdict) {
	case EffectCheck::Verdict::Compiles:
		return;
	case EffectCheck::Verdict::Stopped:
		// The load is being abandoned (its filter is going): nothing is wrong with the text.
		blog(LOG_DEBUG, "[Morvane] Effect '%s' is not loaded: the load was stopped.", name.c_str());
		break;
	case EffectCheck::Verdict::Refused:
		blog(LOG_ERROR, "[Morvane] Effect '%s' is refused: it did not compile in the effect check (%s).",
		     name.c_str(), result.detail.c_str());
		break;
	case EffectCheck::Verdict::Crashed:
		blog(LOG_ERROR, "[Morvane] Effect '%s' is refused: the effect check crashed on it (%s).", name.c_str(),
		     result.detail.c_str());
		break;
	case EffectCheck::Verdict::TimedOut:
		blog(LOG_ERROR, "[Morvane] Effect '%s' is refused: the effect check ran out of time on it.",
		     name.c_str());
		break;
	case EffectCheck::Verdict::Unavailable:
	default:
		blog(LOG_ERROR, "[Morvane] Effect '%s' is refused: the effect check could not run (%s).", name.c_str(),
		     result.detail.c_str());
		break;
	}
	throw std::logic_error("Effect refused by the effect check.");
}

} // namespace

Effect::Effect(MaskData *mask, const std::string &name, obs_data_t *data) : IBase(mask, name)
{
	if (!obs_data_has_user_value(data, "data"))
		Fail(name, "[Morvane] Effect '%s' has no data.", "Effect has no data.");
	const std::string text = obs_data_get_string(data, "data");
	if (text.empty())
		Fail(name, "[Morvane] Effect '%s' has empty data.", "Effect has empty data.");

	const std::vector<uint8_t> bytes = DecodePayload("Effect", name, text);
	const std::string source(bytes.begin(), bytes.end());
	// The host reads the source as a C string: what follows a NUL byte would be seen by the
	// checks here but not by the compiler.
	if (source.find('\0') != std::string::npos)
		Fail(name, "[Morvane] Effect '%s' holds a NUL byte, which effect source may not.",
		     "Effect holds a NUL byte.");
	if (HasIncludeDirective(source))
		Fail(name, "[Morvane] Effect '%s' uses #include, which effects in masks may not.",
		     "Effect uses #include.");
	if (!EffectCheck::IsShipped(mask ? mask->File() : std::string()))
		RequireCheck(name, source, mask ? mask->StopFlag() : nullptr);
	// Compiled from memory: an effect made from a file would stay in the host's cache for the
	// life of the graphics system.
	try {
		effect = std::make_shared<GS::Effect>(GS::Effect::FromMemory, source);
	} catch (const std::runtime_error &e) {
		blog(LOG_ERROR, "[Morvane] Effect '%s' failed to compile: %s", name.c_str(), e.what());
		throw;
	}
	PrimeIntegers(effect->GetObject());
}

Effect::Effect(MaskData *mask, const std::string &name, const std::string &file) : IBase(mask, name)
{
	builtIn = true;
	effect = std::make_shared<GS::Effect>(file);
	PrimeIntegers(effect->GetObject());
}

Effect::~Effect() = default;

std::shared_ptr<GS::Effect> Effect::GetEffect()
{
	return effect;
}

bool Effect::HasIncludeDirective(std::string_view source)
{
	static const char keyword[] = "include";
	const std::string text = Unspliced(source);
	for (size_t hash = text.find('#'); hash != std::string::npos; hash = text.find('#', hash + 1)) {
		const size_t word = SkipBlanks(text, hash + 1);
		if (text.size() - word < sizeof(keyword) - 1)
			continue;
		bool match = true;
		for (size_t k = 0; k + 1 < sizeof(keyword) && match; ++k)
			match = std::tolower(static_cast<unsigned char>(text[word + k])) == keyword[k];
		if (match)
			return true;
	}
	return false;
}

} // namespace Mask::Resource
