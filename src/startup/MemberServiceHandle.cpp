/*
 * Keeps the service pointer and throws when it is needed but null.
 */
#include "MemberServiceHandle.h"

#include <stdexcept>

std::atomic<CDorvMemberWebService*> g_pMemberService{nullptr};

CDorvMemberWebService& RequireMemberService() {
    // Acquire pairs with a release store, making the object's construction visible here.
    CDorvMemberWebService* service = g_pMemberService.load(std::memory_order_acquire);
    if (service == nullptr)
        throw std::logic_error("the member service has not been started");
    return *service;
}
