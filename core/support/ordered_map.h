#pragma once
// A map that keeps its keys in first-insertion order. Assigning to a key that is
// already present keeps its place; erasing and re-inserting moves it to the end.
// Lookups are hashed; iteration yields std::pair<const K, V>-like entries in order.

#include <QHash>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/support/errors.h"

namespace support {

struct QtKeyHash {
    template <class K>
    std::size_t operator()(const K& k) const noexcept {
        return static_cast<std::size_t>(qHash(k));
    }
};

template <class K, class V, class Hash = QtKeyHash>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> init) {
        for (const auto& kv : init) insert_or_assign(kv.first, kv.second);
    }

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    void clear() {
        items_.clear();
        index_.clear();
    }

    bool contains(const K& key) const { return index_.find(key) != index_.end(); }

    // Sets the value; a new key goes to the end, an existing one keeps its place.
    void insert_or_assign(const K& key, V value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            items_[it->second].second = std::move(value);
            return;
        }
        index_.emplace(key, items_.size());
        items_.emplace_back(key, std::move(value));
    }
    void set(const K& key, V value) { insert_or_assign(key, std::move(value)); }

    // Inserts a default value for a missing key (at the end) and returns a reference.
    V& operator[](const K& key) {
        auto it = index_.find(key);
        if (it != index_.end()) return items_[it->second].second;
        index_.emplace(key, items_.size());
        items_.emplace_back(key, V{});
        return items_.back().second;
    }

    // Throws MissingKeyError for a missing key.
    const V& at(const K& key) const {
        auto it = index_.find(key);
        if (it == index_.end()) throw MissingKeyError(std::string("missing key"));
        return items_[it->second].second;
    }
    V& at(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) throw MissingKeyError(std::string("missing key"));
        return items_[it->second].second;
    }

    const V* find(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    V* find(const K& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }

    std::optional<V> get(const K& key) const {
        const V* v = find(key);
        return v ? std::optional<V>(*v) : std::nullopt;
    }
    V value(const K& key, const V& fallback) const {
        const V* v = find(key);
        return v ? *v : fallback;
    }

    // Removes the key; returns whether it was present. Later keys keep their order.
    bool erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        std::size_t pos = it->second;
        index_.erase(it);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        for (std::size_t i = pos; i < items_.size(); ++i) index_[items_[i].first] = i;
        return true;
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(items_.size());
        for (const auto& kv : items_) out.push_back(kv.first);
        return out;
    }
    std::vector<V> values() const {
        std::vector<V> out;
        out.reserve(items_.size());
        for (const auto& kv : items_) out.push_back(kv.second);
        return out;
    }

    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    // Mutable iteration: change values only, never keys.
    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

private:
    std::vector<value_type> items_;
    std::unordered_map<K, std::size_t, Hash> index_;
};

}  // namespace support
