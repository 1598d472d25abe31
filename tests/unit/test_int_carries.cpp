// Carries and borrows that run through every digit of big integers of each length: the digit
// loops go two digits at a time, so odd and even lengths and aliased operands take other paths.
#include <string>

#include "py/mpz.h"
#include "tests/unit/qn_test.h"

namespace {

class IntCarriesTest : public QnTest {};

std::string hex_of(const mpz_t *z) {
    std::string buf(z->len * 4 + 8, '\0');
    buf.resize(mpz_as_str_inpl(z, 16, "", 'a', '\0', &buf[0]));
    return buf;
}

// n digits of 0xffff: 16^(4n) - 1.
void set_all_ones(mpz_t *z, size_t n) {
    mpz_set_from_int(z, 1);
    mpz_shl_inpl(z, z, 16 * n);
    mpz_t one;
    mpz_init_from_int(&one, 1);
    mpz_sub_inpl(z, z, &one);
    mpz_deinit(&one);
}

TEST_F(IntCarriesTest, SumsAndDifferencesCarryThroughAllDigits) {
    mpz_t a, one, t;
    mpz_init_zero(&a);
    mpz_init_from_int(&one, 1);
    mpz_init_zero(&t);
    for (size_t n = 1; n <= 10; ++n) {
        std::string ones(4 * n, 'f'), zeros(4 * n, '0');
        set_all_ones(&a, n);
        ASSERT_EQ(hex_of(&a), ones) << n;
        mpz_add_inpl(&t, &one, &a); // the short operand first
        EXPECT_EQ(hex_of(&t), "1" + zeros) << n;
        mpz_add_inpl(&t, &a, &a);
        EXPECT_EQ(hex_of(&t), "1" + ones.substr(1) + "e") << n;
        mpz_add_inpl(&a, &a, &one); // in place, the carry leaving the top
        EXPECT_EQ(hex_of(&a), "1" + zeros) << n;
        mpz_sub_inpl(&a, &a, &one); // in place, the borrow crossing every digit
        EXPECT_EQ(hex_of(&a), ones) << n;
        mpz_sub_inpl(&t, &one, &a);
        EXPECT_EQ(hex_of(&t), "-" + ones.substr(1) + "e") << n;
        // One digit above the top: the carry stops at once and the rest is copied.
        mpz_shl_inpl(&t, &one, 16 * n + 16);
        mpz_add_inpl(&t, &t, &a);
        EXPECT_EQ(hex_of(&t), "10000" + ones) << n;
        mpz_sub_inpl(&t, &t, &one);
        EXPECT_EQ(hex_of(&t), "10000" + ones.substr(1) + "e") << n;
    }
    for (mpz_t *z : {&a, &one, &t}) {
        mpz_deinit(z);
    }
}

TEST_F(IntCarriesTest, ProductsAndQuotientsOfAllOnesOperands) {
    mpz_t a, b, prod, check, quo, rem;
    for (mpz_t *z : {&a, &b, &prod, &check, &quo, &rem}) {
        mpz_init_zero(z);
    }
    for (size_t n = 1; n <= 9; ++n) {
        set_all_ones(&a, n);
        // (B^n - 1)^2 = B^2n - 2 B^n + 1
        mpz_mul_inpl(&prod, &a, &a);
        EXPECT_EQ(hex_of(&prod), std::string(4 * n - 1, 'f') + "e" + std::string(4 * n - 1, '0') + "1") << n;
        for (size_t m = 1; m <= 9; ++m) {
            set_all_ones(&b, m);
            // a * (B^m - 1) = (a << 16m) - a, by another route.
            mpz_mul_inpl(&prod, &a, &b);
            mpz_shl_inpl(&check, &a, 16 * m);
            mpz_sub_inpl(&check, &check, &a);
            ASSERT_EQ(hex_of(&prod), hex_of(&check)) << n << " x " << m;
            mpz_mul_inpl(&check, &b, &a);
            ASSERT_EQ(hex_of(&check), hex_of(&prod)) << m << " x " << n;
            // (a b + b - 1) / b == a remainder b - 1: every quotient digit estimate is at its limit.
            mpz_add_inpl(&check, &prod, &b);
            mpz_set_from_int(&rem, -1);
            mpz_add_inpl(&check, &check, &rem);
            mpz_divmod_inpl(&quo, &rem, &check, &b);
            EXPECT_EQ(hex_of(&quo), hex_of(&a)) << n << " / " << m;
            EXPECT_EQ(hex_of(&rem), std::string(4 * m - 1, 'f') + "e") << n << " / " << m;
            // In place: the product replaces an operand.
            mpz_set(&check, &a);
            mpz_mul_inpl(&check, &check, &b);
            ASSERT_EQ(hex_of(&check), hex_of(&prod)) << n << " x= " << m;
        }
    }
    for (mpz_t *z : {&a, &b, &prod, &check, &quo, &rem}) {
        mpz_deinit(z);
    }
}

} // namespace
