/*
 * Keeps one current budget per thread in a thread-local pointer that Use swaps and restores, so
 * Charge needs no budget argument.
 */
#include "utils/PayloadBudget.h"

#include <stdexcept>

#include <obs-module.h>

namespace Utils {

namespace {

thread_local PayloadBudget *current = nullptr;

} // namespace

PayloadBudget::Use::Use(PayloadBudget &budget) : m_previous(current)
{
	current = &budget;
}

PayloadBudget::Use::~Use()
{
	current = m_previous;
}

void PayloadBudget::Charge(uint64_t bytes)
{
	PayloadBudget *budget = current;
	if (!budget)
		return;
	// Subtracting keeps the test free of overflow, as m_used never passes m_limit. With limit 100
	// and 70 used, 40 is refused and leaves 70.
	if (bytes <= budget->m_limit - budget->m_used) {
		budget->m_used += bytes;
		return;
	}
	if (!budget->m_reported) {
		budget->m_reported = true;
		blog(LOG_ERROR,
		     "[Morvane] Mask '%s' decodes more than %llu bytes of embedded data in all; the data past that is "
		     "not loaded.",
		     budget->m_document.c_str(), static_cast<unsigned long long>(budget->m_limit));
	}
	throw std::runtime_error("Embedded data passes the mask's limit on decoded bytes.");
}

} // namespace Utils
