// morvane-effect-check: compiles one effect's source, read from standard input, in a
// graphics context of its own, and says whether it compiled.
//
// The filter runs this before it hands effect source from a mask file to the host: the
// host's effect parser and shader translator are not safe on malformed text, so malformed
// text must crash this short-lived process, never the host.
//
// Exit status: 0 compiled; 1 did not compile (the compiler's text on standard output);
// 2 input refused (a NUL byte, or too large); 3 no graphics context could be made.
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <obs.h>

// Last: Xlib defines macros (Bool, Status) that clash with ordinary names.
#include <X11/Xlib.h>
#include <obs-nix-platform.h>

namespace {

constexpr size_t kMaxSource = 16u << 20;
constexpr unsigned kSelfLimitSeconds = 60;

void Quiet(int, const char *, va_list, void *) {}

bool ReadAll(std::string &text)
{
	char buffer[65536];
	for (;;) {
		const size_t n = std::fread(buffer, 1, sizeof(buffer), stdin);
		if (n == 0)
			return !std::ferror(stdin);
		if (text.size() + n > kMaxSource)
			return false;
		text.append(buffer, n);
	}
}

// What the filter does with a compiled effect before it draws: the integer parameters of
// "Draw" get a value and every pass is begun once.
void RunDrawPasses(gs_effect_t *effect)
{
	gs_technique_t *technique = gs_effect_get_technique(effect, "Draw");
	if (!technique)
		return;
	const size_t passes = gs_technique_begin(technique);
	for (size_t pass = 0; pass < passes; ++pass)
		if (gs_technique_begin_pass(technique, pass))
			gs_technique_end_pass(technique);
	gs_technique_end(technique);
}

} // namespace

int main()
{
	// A crash here is expected on hostile text: leave no core file behind, and never outlive
	// a caller that has stopped waiting.
	const rlimit noCore{0, 0};
	setrlimit(RLIMIT_CORE, &noCore);
	alarm(kSelfLimitSeconds);

	std::string text;
	if (!ReadAll(text) || std::memchr(text.data(), '\0', text.size()))
		return 2;

	base_set_log_handler(Quiet, nullptr);
	Display *display = XOpenDisplay(nullptr);
	if (!display)
		return 3;
	obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
	obs_set_nix_platform_display(display);
	graphics_t *graphics = nullptr;
	if (gs_create(&graphics, "libobs-opengl", 0) != GS_SUCCESS)
		return 3;
	gs_enter_context(graphics);

	char *error = nullptr;
	gs_effect_t *effect = gs_effect_create(text.c_str(), nullptr, &error);
	const bool compiled = effect && !error;
	if (compiled)
		RunDrawPasses(effect);
	if (error)
		std::fputs(error, stdout);
	std::fflush(stdout);
	// No teardown: the verdict is out, and the driver's teardown could only blur it.
	_exit(compiled ? 0 : 1);
}
