#include "ve/json/writer.hpp"

#include <vector>

#include "ve/json/value.hpp"

namespace ve::json {

void Writer::value(const Value& root) {
    struct Frame {
        const Value* container;
        std::size_t next;
    };
    std::vector<Frame> stack;
    const Value* v = &root;
    for (;;) {
        if (v != nullptr) {
            switch (v->kind()) {
                case Value::Kind::null: null(); break;
                case Value::Kind::boolean: boolean(v->as_bool()); break;
                case Value::Kind::u64: u64(v->as_u64()); break;
                case Value::Kind::i64: i64(v->as_i64()); break;
                case Value::Kind::f64: f64(v->as_f64()); break;
                case Value::Kind::string: string(v->as_string()); break;
                case Value::Kind::array:
                    begin_array();
                    stack.push_back({v, 0});
                    break;
                case Value::Kind::object:
                    begin_object();
                    stack.push_back({v, 0});
                    break;
            }
            v = nullptr;
        }
        if (stack.empty()) return;
        Frame& f = stack.back();
        if (f.container->is_array()) {
            const auto& a = f.container->as_array();
            if (f.next < a.size()) {
                v = &a[f.next++];
            } else {
                end_array();
                stack.pop_back();
            }
        } else {
            const auto& o = f.container->as_object();
            if (f.next < o.size()) {
                key(o[f.next].key);
                v = &o[f.next++].value;
            } else {
                end_object();
                stack.pop_back();
            }
        }
    }
}

}  // namespace ve::json
