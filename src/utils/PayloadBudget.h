#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Utils {

// The decoded payload bytes that one mask document may hold in all. The document keeps its
// budget current on its thread while it reads resources (Use); DecodeData charges every payload
// it decodes to the budget current on the calling thread, before it allocates the inflated
// bytes, and refuses one that would pass the limit. With no budget current nothing is charged.
class PayloadBudget {
public:
	PayloadBudget(uint64_t limit, std::string document) : m_limit(limit), m_document(std::move(document)) {}
	PayloadBudget(const PayloadBudget &) = delete;
	PayloadBudget &operator=(const PayloadBudget &) = delete;

	// Makes a budget current for a scope; scopes nest.
	class Use {
	public:
		explicit Use(PayloadBudget &budget);
		~Use();
		Use(const Use &) = delete;
		Use &operator=(const Use &) = delete;

	private:
		PayloadBudget *m_previous;
	};

	// Charges the current budget. The first payload that does not fit writes one log line
	// naming the document and the limit; it and every later one throw std::runtime_error.
	static void Charge(uint64_t bytes);

	uint64_t Used() const { return m_used; }
	uint64_t Limit() const { return m_limit; }
	void SetDocument(std::string document) { m_document = std::move(document); }

private:
	uint64_t m_limit;
	uint64_t m_used = 0;
	bool m_reported = false;
	std::string m_document;
};

} // namespace Utils
