// Names the instances of a table-driven test by the `name` of each row.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace firmware_test {

struct ByRowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

} // namespace firmware_test
