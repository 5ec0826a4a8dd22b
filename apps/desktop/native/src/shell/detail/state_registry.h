// Values looked up by their type. The set-up hook registers them on the main thread; commands and
// tasks on any thread read them afterwards, so lookups take a shared lock.
#pragma once

#include <cassert>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

namespace quorvane::shell::detail {

class StateRegistry {
public:
    // False, and nothing stored, when a value of that type is registered already.
    bool insert(std::type_index type, std::shared_ptr<void> value) {
        assert(value && "registered state is never null");
        std::unique_lock lock(mutex_);
        return values_.try_emplace(type, std::move(value)).second;
    }

    void* find(std::type_index type) const {
        std::shared_lock lock(mutex_);
        auto it = values_.find(type);
        return it == values_.end() ? nullptr : it->second.get();
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quorvane::shell::detail
