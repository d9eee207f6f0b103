/*
 * Computes the overlap matrix of contracted Gaussian shells in a basis of real solid harmonics. A
 * record is checked by overlap_record_status, then overlap_matrices loops over shell pairs:
 * one-dimensional Gauss-Hermite integrals are multiplied into Cartesian sums, the C2S tables turn
 * these into pure blocks, and the blocks are stored with their transposes. The Cartesian exponents
 * and C2S coefficients are process-wide tables which ensure_overlap_tables builds once, and it
 * must have run before they are read. The same tables serve the decomposition of Cartesian shells
 * into sub-shells, while the self-overlap checks test the normalisation.
 */
#include "core/overlap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "platform/large_pages.h"
#include "linalg/lapack.h"

namespace pravik {

namespace {

// Angstrom per bohr of the overlap integrals.
constexpr double kAngstromPerBohr = 0.529177210903;

// Cartesian exponents, C2S coefficients and the Gauss-Hermite rules, built once.
int cart_table[MAX_L + 1][36][3];
// Indexed by L, then harmonic q - 1, then Cartesian component in cart_table order. The sizes 15
// and 36 are those of L = 7 (2*7 + 1 and 8*9/2); a lower L uses the leading corner and the rest
// stays zero.
double c2s_table[MAX_L + 1][15][36];
std::atomic<bool> tables_built{false};
std::mutex tables_mutex;

// Standard Gauss-Hermite rules for the weight exp(-x^2), 1..10 points (nodes ascending);
// the weights of each rule sum to sqrt(pi). Compile-time constants, so that the 1-D integrals
// need no initialisation (written by scripts/gen_gauss_hermite.py).
constexpr double kGaussHermiteNodes[10][10] = {
    {0.0},
    {-0.7071067811865476, 0.7071067811865476},
    {-1.224744871391589, 0.0, 1.224744871391589},
    {-1.6506801238857844, -0.5246476232752904, 0.5246476232752904, 1.6506801238857844},
    {-2.0201828704560856, -0.9585724646138185, 0.0, 0.9585724646138185, 2.0201828704560856},
    {-2.3506049736744923, -1.335849074013697, -0.4360774119276165, 0.4360774119276165, 1.335849074013697, 2.3506049736744923},
    {-2.6519613568352334, -1.6735516287674714, -0.8162878828589647, 0.0, 0.8162878828589647, 1.6735516287674714, 2.6519613568352334},
    {-2.930637420257244, -1.981656756695843, -1.1571937124467802, -0.3811869902073221, 0.3811869902073221, 1.1571937124467802, 1.981656756695843, 2.930637420257244},
    {-3.1909932017815277, -2.266580584531843, -1.468553289216668, -0.7235510187528376, 0.0, 0.7235510187528376, 1.468553289216668, 2.266580584531843, 3.1909932017815277},
    {-3.4361591188377374, -2.5327316742327897, -1.7566836492998819, -1.0366108297895136, -0.3429013272237046, 0.3429013272237046, 1.0366108297895136, 1.7566836492998819, 2.5327316742327897, 3.4361591188377374}
};
// Row n - 1 pairs entry by entry with the same row of the nodes. A row of fewer than ten points is
// padded with zeros by the initialiser, so a sum over rule n stops after n points.
constexpr double kGaussHermiteWeights[10][10] = {
    {1.772453850905516},
    {0.886226925452758, 0.886226925452758},
    {0.29540897515091935, 1.1816359006036774, 0.29540897515091935},
    {0.08131283544724517, 0.8049140900055128, 0.8049140900055128, 0.08131283544724517},
    {0.019953242059045913, 0.3936193231522412, 0.9453087204829419, 0.3936193231522412, 0.019953242059045913},
    {0.004530009905508846, 0.15706732032285664, 0.7246295952243925, 0.7246295952243925, 0.15706732032285664, 0.004530009905508846},
    {0.0009717812450995191, 0.05451558281912703, 0.4256072526101278, 0.8102646175568073, 0.4256072526101278, 0.05451558281912703, 0.0009717812450995191},
    {0.00019960407221136762, 0.017077983007413474, 0.2078023258148919, 0.6611470125582413, 0.6611470125582413, 0.2078023258148919, 0.017077983007413474, 0.00019960407221136762},
    {3.9606977263264385e-05, 0.004943624275536947, 0.08847452739437657, 0.43265155900255575, 0.720235215606051, 0.43265155900255575, 0.08847452739437657, 0.004943624275536947, 3.9606977263264385e-05},
    {7.64043285523262e-06, 0.0013436457467812326, 0.033874394455481065, 0.24013861108231468, 0.6108626337353258, 0.6108626337353258, 0.24013861108231468, 0.033874394455481065, 0.0013436457467812326, 7.64043285523262e-06}
};

// The explicit polynomials (written by scripts/gen_solid_harmonics.py), evaluated in T.
template <typename T>
T harmonic_poly(int L, int q, T x, T y, T z) {
    // Both indices are checked before the switch, so an L or q out of range gives zero rather than
    // an error. A caller that needs to tell this from a genuine zero has to test the range itself.
    if (L < 0 || L > MAX_L || q < 1 || q > 2 * L + 1) return T(0);
    switch (L) {
        case 0: {
            switch (q) {
                case 1: return T(1);
                default: return T(0);
            }
        }
        case 1: {
            // L = 1 is ordered x, y, z. From L = 2 on, q = 1 is the polynomial symmetric about z
            // and the cosine and sine partners of rising m follow in pairs, so a map from q to m
            // needs a separate case for L = 1.
            switch (q) {
                case 1: return x;
                case 2: return y;
                case 3: return z;
                default: return T(0);
            }
        }
        case 2: {
            // The harmonics of one L are scaled so that their squares sum to r^(2L). At (1, 0, 0)
            // with L = 2, q = 1 gives -0.5 and q = 4 gives 0.8660254, the others zero, and 0.25 +
            // 0.75 = 1. This is a quick test for an edited coefficient.
            const T x2 = x * x;
            const T y2 = y * y;
            const T z2 = z * z;
            switch (q) {
                case 1: return z2 - 0.5*x2 - 0.5*y2;
                case 2: return 1.7320508075688772*x*z;
                case 3: return 1.7320508075688772*y*z;
                case 4: return 0.8660254037844386*x2 - 0.8660254037844386*y2;
                case 5: return 1.7320508075688772*x*y;
                default: return T(0);
            }
        }
        case 3: {
            const T x2 = x * x;
            const T x3 = x2 * x;
            const T y2 = y * y;
            const T y3 = y2 * y;
            const T z2 = z * z;
            const T z3 = z2 * z;
            switch (q) {
                case 1: return z3 - 1.5*x2*z - 1.5*y2*z;
                case 2: return 2.449489742783178*x*z2 - 0.6123724356957945*x3 - 0.6123724356957945*x*y2;
                case 3: return 2.449489742783178*y*z2 - 0.6123724356957945*x2*y - 0.6123724356957945*y3;
                case 4: return 1.9364916731037085*x2*z - 1.9364916731037085*y2*z;
                case 5: return 3.872983346207417*x*y*z;
                case 6: return 0.7905694150420949*x3 - 2.3717082451262845*x*y2;
                case 7: return 2.3717082451262845*x2*y - 0.7905694150420949*y3;
                default: return T(0);
            }
        }
        case 4: {
            const T x2 = x * x;
            const T x3 = x2 * x;
            const T x4 = x2 * x2;
            const T y2 = y * y;
            const T y3 = y2 * y;
            const T y4 = y2 * y2;
            const T z2 = z * z;
            const T z3 = z2 * z;
            const T z4 = z2 * z2;
            switch (q) {
                case 1: return 0.375*x4 + 0.75*x2*y2 + 0.375*y4 + z4 - 3.0*x2*z2 - 3.0*y2*z2;
                case 2: return 3.1622776601683795*x*z3 - 2.3717082451262845*x3*z - 2.3717082451262845*x*y2*z;
                case 3: return 3.1622776601683795*y*z3 - 2.3717082451262845*x2*y*z - 2.3717082451262845*y3*z;
                case 4: return 3.3541019662496847*x2*z2 + 0.5590169943749475*y4 - 0.5590169943749475*x4 - 3.3541019662496847*y2*z2;
                case 5: return 6.708203932499369*x*y*z2 - 1.118033988749895*x3*y - 1.118033988749895*x*y3;
                case 6: return 2.091650066335189*x3*z - 6.274950199005566*x*y2*z;
                case 7: return 6.274950199005566*x2*y*z - 2.091650066335189*y3*z;
                case 8: return 0.739509972887452*x4 + 0.739509972887452*y4 - 4.437059837324712*x2*y2;
                case 9: return 2.958039891549808*x3*y - 2.958039891549808*x*y3;
                default: return T(0);
            }
        }
        case 5: {
            const T x2 = x * x;
            const T x3 = x2 * x;
            const T x4 = x2 * x2;
            const T x5 = x4 * x;
            const T y2 = y * y;
            const T y3 = y2 * y;
            const T y4 = y2 * y2;
            const T y5 = y4 * y;
            const T z2 = z * z;
            const T z3 = z2 * z;
            const T z4 = z2 * z2;
            const T z5 = z4 * z;
            switch (q) {
                case 1: return 1.875*x4*z + 3.75*x2*y2*z + 1.875*y4*z + z5 - 5.0*x2*z3 - 5.0*y2*z3;
                case 2: return 0.4841229182759271*x5 + 0.9682458365518543*x3*y2 + 0.4841229182759271*x*y4 + 3.872983346207417*x*z4 - 5.809475019311125*x3*z2 - 5.809475019311125*x*y2*z2;
                case 3: return 0.4841229182759271*x4*y + 0.9682458365518543*x2*y3 + 0.4841229182759271*y5 + 3.872983346207417*y*z4 - 5.809475019311125*x2*y*z2 - 5.809475019311125*y3*z2;
                case 4: return 5.123475382979799*x2*z3 + 2.5617376914898995*y4*z - 2.5617376914898995*x4*z - 5.123475382979799*y2*z3;
                case 5: return 10.246950765959598*x*y*z3 - 5.123475382979799*x3*y*z - 5.123475382979799*x*y3*z;
                case 6: return 1.0458250331675945*x3*y2 + 4.183300132670378*x3*z2 + 1.5687375497513916*x*y4 - 0.5229125165837972*x5 - 12.549900398011133*x*y2*z2;
                case 7: return 12.549900398011133*x2*y*z2 + 0.5229125165837972*y5 - 1.5687375497513916*x4*y - 1.0458250331675945*x2*y3 - 4.183300132670378*y3*z2;
                case 8: return 2.218529918662356*x4*z + 2.218529918662356*y4*z - 13.311179511974137*x2*y2*z;
                case 9: return 8.874119674649425*x3*y*z - 8.874119674649425*x*y3*z;
                case 10: return 0.701560760020114*x5 + 3.5078038001005702*x*y4 - 7.0156076002011405*x3*y2;
                case 11: return 3.5078038001005702*x4*y + 0.701560760020114*y5 - 7.0156076002011405*x2*y3;
                default: return T(0);
            }
        }
        case 6: {
            const T x2 = x * x;
            const T x3 = x2 * x;
            const T x4 = x2 * x2;
            const T x5 = x4 * x;
            const T x6 = x3 * x3;
            const T y2 = y * y;
            const T y3 = y2 * y;
            const T y4 = y2 * y2;
            const T y5 = y4 * y;
            const T y6 = y3 * y3;
            const T z2 = z * z;
            const T z3 = z2 * z;
            const T z4 = z2 * z2;
            const T z5 = z4 * z;
            const T z6 = z3 * z3;
            switch (q) {
                case 1: return 5.625*x4*z2 + 11.25*x2*y2*z2 + 5.625*y4*z2 + z6 - 0.3125*x6 - 0.9375*x4*y2 - 0.9375*x2*y4 - 7.5*x2*z4 - 0.3125*y6 - 7.5*y2*z4;
                case 2: return 2.8641098093474*x5*z + 5.7282196186948*x3*y2*z + 2.8641098093474*x*y4*z + 4.58257569495584*x*z5 - 11.4564392373896*x3*z3 - 11.4564392373896*x*y2*z3;
                case 3: return 2.8641098093474*x4*y*z + 5.7282196186948*x2*y3*z + 2.8641098093474*y5*z + 4.58257569495584*y*z5 - 11.4564392373896*x2*y*z3 - 11.4564392373896*y3*z3;
                case 4: return 0.45285552331841994*x6 + 0.45285552331841994*x4*y2 + 7.245688373094719*x2*z4 + 7.245688373094719*y4*z2 - 7.245688373094719*x4*z2 - 0.45285552331841994*x2*y4 - 0.45285552331841994*y6 - 7.245688373094719*y2*z4;
                case 5: return 0.9057110466368399*x5*y + 1.8114220932736798*x3*y3 + 0.9057110466368399*x*y5 + 14.491376746189438*x*y*z4 - 14.491376746189438*x3*y*z2 - 14.491376746189438*x*y3*z2;
                case 6: return 5.434266279821039*x3*y2*z + 7.245688373094719*x3*z3 + 8.15139941973156*x*y4*z - 2.7171331399105196*x5*z - 21.737065119284157*x*y2*z3;
                case 7: return 21.737065119284157*x2*y*z3 + 2.7171331399105196*y5*z - 8.15139941973156*x4*y*z - 5.434266279821039*x2*y3*z - 7.245688373094719*y3*z3;
                case 8: return 2.4803918541230536*x4*y2 + 4.960783708246107*x4*z2 + 2.4803918541230536*x2*y4 + 4.960783708246107*y4*z2 - 0.49607837082461076*x6 - 29.764702249476645*x2*y2*z2 - 0.49607837082461076*y6;
                case 9: return 19.84313483298443*x3*y*z2 + 1.984313483298443*x*y5 - 1.984313483298443*x5*y - 19.84313483298443*x*y3*z2;
                case 10: return 2.3268138086232857*x5*z + 11.634069043116428*x*y4*z - 23.268138086232856*x3*y2*z;
                case 11: return 11.634069043116428*x4*y*z + 2.3268138086232857*y5*z - 23.268138086232856*x2*y3*z;
                case 12: return 0.6716932893813962*x6 + 10.075399340720942*x2*y4 - 10.075399340720942*x4*y2 - 0.6716932893813962*y6;
                case 13: return 4.030159736288377*x5*y + 4.030159736288377*x*y5 - 13.433865787627923*x3*y3;
                default: return T(0);
            }
        }
        case 7: {
            const T x2 = x * x;
            const T x3 = x2 * x;
            const T x4 = x2 * x2;
            const T x5 = x4 * x;
            const T x6 = x3 * x3;
            const T x7 = x6 * x;
            const T y2 = y * y;
            const T y3 = y2 * y;
            const T y4 = y2 * y2;
            const T y5 = y4 * y;
            const T y6 = y3 * y3;
            const T y7 = y6 * y;
            const T z2 = z * z;
            const T z3 = z2 * z;
            const T z4 = z2 * z2;
            const T z5 = z4 * z;
            const T z6 = z3 * z3;
            const T z7 = z6 * z;
            switch (q) {
                case 1: return 13.125*x4*z3 + 26.25*x2*y2*z3 + 13.125*y4*z3 + z7 - 2.1875*x6*z - 6.5625*x4*y2*z - 6.5625*x2*y4*z - 10.5*x2*z5 - 2.1875*y6*z - 10.5*y2*z5;
                case 2: return 9.921567416492215*x5*z2 + 19.84313483298443*x3*y2*z2 + 9.921567416492215*x*y4*z2 + 5.291502622129181*x*z6 - 0.41339864235384227*x7 - 1.2401959270615268*x5*y2 - 1.2401959270615268*x3*y4 - 19.84313483298443*x3*z4 - 0.41339864235384227*x*y6 - 19.84313483298443*x*y2*z4;
                case 3: return 9.921567416492215*x4*y*z2 + 19.84313483298443*x2*y3*z2 + 9.921567416492215*y5*z2 + 5.291502622129181*y*z6 - 0.41339864235384227*x6*y - 1.2401959270615268*x4*y3 - 1.2401959270615268*x2*y5 - 19.84313483298443*x2*y*z4 - 0.41339864235384227*y7 - 19.84313483298443*y3*z4;
                case 4: return 3.0378472023786847*x6*z + 3.0378472023786847*x4*y2*z + 9.72111104761179*x2*z5 + 16.20185174601965*y4*z3 - 16.20185174601965*x4*z3 - 3.0378472023786847*x2*y4*z - 3.0378472023786847*y6*z - 9.72111104761179*y2*z5;
                case 5: return 6.075694404757369*x5*y*z + 12.151388809514739*x3*y3*z + 6.075694404757369*x*y5*z + 19.44222209522358*x*y*z5 - 32.4037034920393*x3*y*z3 - 32.4037034920393*x*y3*z3;
                case 6: return 0.42961647140211*x7 + 17.1846588560844*x3*y2*z2 + 11.4564392373896*x3*z4 + 25.7769882841266*x*y4*z2 - 0.42961647140211*x5*y2 - 8.5923294280422*x5*z2 - 2.14808235701055*x3*y4 - 1.28884941420633*x*y6 - 34.3693177121688*x*y2*z4;
                case 7: return 1.28884941420633*x6*y + 2.14808235701055*x4*y3 + 0.42961647140211*x2*y5 + 34.3693177121688*x2*y*z4 + 8.5923294280422*y5*z2 - 25.7769882841266*x4*y*z2 - 17.1846588560844*x2*y3*z2 - 0.42961647140211*y7 - 11.4564392373896*y3*z4;
                case 8: return 14.248766393972497*x4*y2*z + 9.499177595981665*x4*z3 + 14.248766393972497*x2*y4*z + 9.499177595981665*y4*z3 - 2.8497532787944992*x6*z - 56.99506557588999*x2*y2*z3 - 2.8497532787944992*y6*z;
                case 9: return 37.99671038392666*x3*y*z3 + 11.399013115177997*x*y5*z - 11.399013115177997*x5*y*z - 37.99671038392666*x*y3*z3;
                case 10: return 4.274629918191749*x5*y2 + 5.6995065575889985*x5*z2 + 2.3747943989954163*x3*y4 + 28.497532787944994*x*y4*z2 - 0.47495887979908324*x7 - 56.99506557588999*x3*y2*z2 - 2.3747943989954163*x*y6;
                case 11: return 2.3747943989954163*x4*y3 + 28.497532787944994*x4*y*z2 + 4.274629918191749*x2*y5 + 5.6995065575889985*y5*z2 - 2.3747943989954163*x6*y - 56.99506557588999*x2*y3*z2 - 0.47495887979908324*y7;
                case 12: return 2.4218245962496954*x6*z + 36.327368943745434*x2*y4*z - 36.327368943745434*x4*y2*z - 2.4218245962496954*y6*z;
                case 13: return 14.530947577498171*x5*y*z + 14.530947577498171*x*y5*z - 48.43649192499391*x3*y3*z;
                case 14: return 0.6472598492877494*x7 + 22.65409472507123*x3*y4 - 13.592456835042736*x5*y2 - 4.5308189450142455*x*y6;
                case 15: return 4.5308189450142455*x6*y + 13.592456835042736*x2*y5 - 22.65409472507123*x4*y3 - 0.6472598492877494*y7;
                default: return T(0);
            }
        }
        default:
            return T(0);
    }
}

// The 36 fixed sample points of the C2S fit and the Cartesian decomposition (p = 1..36).
void sample_point(int p, double& x, double& y, double& z) {
    // The points lie on the unit sphere around (1.1, 1.3, 0.9) and depend on p alone, so a fit for
    // a lower L uses a leading part of the same list. Moving them changes the conditioning of the
    // fits, and every linear system built on them must stay nonsingular.
    const double phi = 0.29 * p + 0.1;
    const double theta = 0.37 * p + 0.3;
    x = 1.1 + std::sin(theta) * std::cos(phi);
    y = 1.3 + std::sin(theta) * std::sin(phi);
    z = 0.9 + std::cos(theta);
}

// An exponent of zero gives exactly 1 even for a zero base, which is what a monomial needs for a
// coordinate it does not contain. T is a parameter so that the refinement can form the same powers
// in long double.
template <typename T>
T ipow(T b, int e) {
    T r = 1;
    for (int i = 0; i < e; ++i) r *= b;
    return r;
}

// The component c is 0-based and looked up in cart_table, so fill_cart_table has to come before
// the first call. With L = 2 and c = 3 the exponents are (1, 1, 0) and the value is x*y.
template <typename T = double>
T monomial(int L, int c, T x, T y, T z) {
    return ipow(x, cart_table[L][c][0]) * ipow(y, cart_table[L][c][1]) * ipow(z, cart_table[L][c][2]);
}

// Iterative refinement of the solution X (n x nrhs, leading dimension n) of M X = Y: the
// residual Y - M X is formed in extended precision from Mx and Yx (M and Y evaluated in long
// double at the same points) and the correction solved with the LU factors (lu, ipiv) of M.
// The monomial systems of the fits are ill-conditioned (up to ~1e5 at L = 7), so a plain double
// solve leaves coefficients wrong by ~1e-11; two steps bring them to round-off.
void refine_solution(int n, int nrhs, const std::vector<long double>& Mx, const std::vector<long double>& Yx,
                     const double* lu, int ld, const int* ipiv, double* X) {
    // X holds the first solution on entry and is corrected in place. Mx and Yx are packed with
    // leading dimension n, whereas the factors have their own ld: the C2S fit passes 36 and the
    // Cartesian decomposition passes n.
    std::vector<double> R(static_cast<std::size_t>(n) * nrhs);
    for (int step = 0; step < 2; ++step) {
        for (int r = 0; r < nrhs; ++r)
            for (int p = 0; p < n; ++p) {
                // Near the solution the terms cancel almost completely, so the residual is
                // accumulated in long double and rounded to double only once the subtraction is
                // done. Formed in double, it would be mostly rounding noise and the correction
                // would gain nothing.
                long double acc = Yx[static_cast<std::size_t>(r) * n + p];
                for (int c = 0; c < n; ++c)
                    acc -= Mx[static_cast<std::size_t>(c) * n + p] * static_cast<long double>(X[static_cast<std::size_t>(r) * n + c]);
                R[static_cast<std::size_t>(r) * n + p] = static_cast<double>(acc);
            }
        int info = 0;
        const blas_work_threads threads(2.0 * n * n * static_cast<double>(nrhs), blas_kind::reduction);
        dgetrs_("N", &n, &nrhs, lu, &ld, ipiv, R.data(), &n, &info, 1);
        // The solve overwrites R with the correction. If it reports an error, X keeps the value it
        // had before this step, and the caller is not told.
        if (info != 0) return;
        for (std::size_t i = 0; i < R.size(); ++i) X[i] += R[i];
    }
}

// (2n-1)!! with (-1)!! = 1.
double double_factorial_odd(int n) {
    // For n = 3 the loop multiplies 5 and 3 to 15. For n = 0 and n = 1 it does not run and the
    // result is 1, so an axis missing from a monomial adds no factor to a normalisation.
    double r = 1.0;
    for (int k = 2 * n - 1; k > 1; k -= 2) r *= k;
    return r;
}

// The order written here defines the Cartesian index that cart_exponents, get_c2s_block and
// build_cart_decomp_block expose. Up to L = 3 it is an explicit list; from L = 4 on, x runs
// slowest and z takes the remainder, so L = 4 starts (0,0,4), (0,1,3), (0,2,2). The C2S fit adapts
// to a changed order, but callers that rely on the positions would not.
void fill_cart_table() {
    static const int low[4][10][3] = {
        {{0, 0, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}},
        {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {1, 2, 0}, {2, 1, 0}, {2, 0, 1}, {1, 0, 2}, {0, 1, 2}, {0, 2, 1}, {1, 1, 1}},
    };
    for (int L = 0; L <= MAX_L; ++L)
        for (int c = 0; c < 36; ++c) cart_table[L][c][0] = cart_table[L][c][1] = cart_table[L][c][2] = 0;
    for (int L = 0; L <= 3; ++L)
        for (int c = 0; c < n_cart(L); ++c)
            for (int d = 0; d < 3; ++d) cart_table[L][c][d] = low[L][c][d];
    for (int L = 4; L <= MAX_L; ++L) {
        int c = 0;
        for (int lx = 0; lx <= L; ++lx)
            for (int ly = 0; ly <= L - lx; ++ly) {
                cart_table[L][c][0] = lx;
                cart_table[L][c][1] = ly;
                cart_table[L][c][2] = L - lx - ly;
                ++c;
            }
    }
}

// Fits C2S_L row by row: the monomials at the first n_cart(L) sample points reproduce the
// explicit harmonic there (M a = b, LU-factored once per L, as DGESV would), the solution is
// refined in extended precision, and each row is verified at one further point.
void build_c2s_tables() {
    for (int L = 0; L <= MAX_L; ++L)
        for (int q = 0; q < 15; ++q)
            for (int c = 0; c < 36; ++c) c2s_table[L][q][c] = 0.0;
    constexpr int ld = 36;
    std::vector<double> lu(ld * ld), b(ld);
    std::vector<int> ipiv(ld);
    for (int L = 0; L <= MAX_L; ++L) {
        const int n = n_cart(L);
        std::vector<double> px(n), py(n), pz(n);
        for (int p = 0; p < n; ++p) sample_point(p + 1, px[p], py[p], pz[p]);
        std::vector<long double> Mx(static_cast<std::size_t>(n) * n), bx(n);
        for (int c = 0; c < n; ++c)
            for (int p = 0; p < n; ++p) {
                // The matrix to be factored is stored with the fixed leading dimension 36, while
                // its long double copy is packed with n. The copy is needed because dgetrf_
                // overwrites lu with the factors, and the residuals need the original matrix.
                lu[c * ld + p] = monomial(L, c, px[p], py[p], pz[p]);
                Mx[static_cast<std::size_t>(c) * n + p] =
                    monomial<long double>(L, c, px[p], py[p], pz[p]);
            }
        int info = 0;
        const blas_work_threads threads(2.0 * n * n * static_cast<double>(n) / 3.0, blas_kind::reduction);
        dgetrf_(&n, &n, lu.data(), &ld, ipiv.data(), &info);
        for (int q = 1; q <= n_sph(L); ++q) {
            // A failed factorisation skips the solve and falls into the error branch at the first
            // q, so one report serves both LAPACK calls. There info > 0 names the zero pivot.
            if (info == 0) {
                for (int p = 0; p < n; ++p) b[p] = solid_harmonic_value(L, q, px[p], py[p], pz[p]);
                const int nrhs = 1;
                dgetrs_("N", &n, &nrhs, lu.data(), &ld, ipiv.data(), b.data(), &ld, &info, 1);
            }
            if (info != 0) {
                con_line("overlap: C2S DGESV failed at L=" + fmt_i0(L) + " m=" + fmt_i0(q) + " info=" + fmt_i0(info));
                stop_program(1);
            }
            // The right-hand side is evaluated again in long double, since b was overwritten by
            // the solution and a residual against double values would carry their rounding error.
            for (int p = 0; p < n; ++p) bx[p] = harmonic_poly<long double>(L, q, px[p], py[p], pz[p]);
            refine_solution(n, 1, Mx, bx, lu.data(), ld, ipiv.data(), b.data());
            for (int c = 0; c < n; ++c) c2s_table[L][q - 1][c] = b[c];

            // This point is not among the samples, so a fit that merely reproduces its own n
            // equations with wrong coefficients shows up here. For L = 2, q = 1 it is (2.94,
            // -1.02, 0.54), where the harmonic is -4.5504 and a deviation above about 4.6e-6 stops
            // the program. Below magnitude 1 the tolerance is absolute, which keeps a value near
            // zero from failing on round-off.
            const double x = 2.71 + 0.1 * L + 0.03 * q;
            const double y = -1.23 + 0.13 * L - 0.05 * q;
            const double z = 0.57 - 0.07 * L + 0.11 * q;
            const double R = solid_harmonic_value(L, q, x, y, z);
            double P = 0.0;
            for (int c = 0; c < n; ++c) P += c2s_table[L][q - 1][c] * monomial(L, c, x, y, z);
            const double diff = std::fabs(P - R);
            if (diff > 1e-6 * std::max(1.0, std::fabs(R))) {
                con_line("overlap: C2S verify mismatch at L=" + fmt_i0(L) + " m=" + fmt_i0(q) +
                         " diff=" + fmt_es(diff, 12, 4));
                stop_program(1);
            }
        }
    }
}

// The order matters: the fit evaluates monomials through cart_table, which would still be all
// zeros if the exponents were not filled in first.
void init_overlap_tables() {
    fill_cart_table();
    build_c2s_tables();
}

}  // namespace

// This reads no table, so build_c2s_tables can call it during construction. A call to
// ensure_overlap_tables from here would try to take the non-recursive mutex a second time on the
// same thread.
double solid_harmonic_value(int L, int q, double x, double y, double z) {
    return harmonic_poly<double>(L, q, x, y, z);
}

int n_sph(int L) { return (L >= 0 && L <= MAX_L) ? 2 * L + 1 : 0; }

// The count is (L+1)(L+2)/2, for example 10 at L = 3 against 7 pure functions. An L out of range
// gives 0, which makes loops over the components empty.
int n_cart(int L) { return (L >= 0 && L <= MAX_L) ? (L + 1) * (L + 2) / 2 : 0; }

int get_max_l() { return MAX_L; }

void ensure_overlap_tables() {
    // The fast path costs one atomic load. Acquire here pairs with the release store at the end,
    // so a thread that sees true also sees the completed table contents.
    if (tables_built.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(tables_mutex);
    // Several threads may pass the first test together and queue on the mutex. Those that waited
    // find the flag set here and leave without rebuilding tables that others may already be
    // reading. Relaxed order is enough because the mutex orders the accesses.
    if (tables_built.load(std::memory_order_relaxed)) return;
    init_overlap_tables();
    tables_built.store(true, std::memory_order_release);
}

// idx is 1-based. The exponents are zeroed before the checks, so a caller that gets ierr 1 (bad L)
// or 2 (bad idx) still holds defined values. The tables are built only after both arguments have
// passed.
void cart_exponents(int L, int idx, int& lx, int& ly, int& lz, int& ierr) {
    lx = ly = lz = 0;
    if (L < 0 || L > MAX_L) {
        ierr = 1;
        return;
    }
    if (idx < 1 || idx > n_cart(L)) {
        ierr = 2;
        return;
    }
    ensure_overlap_tables();
    lx = cart_table[L][idx - 1][0];
    ly = cart_table[L][idx - 1][1];
    lz = cart_table[L][idx - 1][2];
    ierr = 0;
}

// C must already be allocated and may be larger than the block; elements outside the leading
// n_sph(L) x n_cart(L) part keep their values. With ierr 1 (bad L) or 2 (C too small) nothing is
// written.
void get_c2s_block(int L, Matrix& C, int& ierr) {
    if (L < 0 || L > MAX_L) {
        ierr = 1;
        return;
    }
    if (C.rows < n_sph(L) || C.cols < n_cart(L)) {
        ierr = 2;
        return;
    }
    ensure_overlap_tables();
    for (int c = 0; c < n_cart(L); ++c)
        for (int q = 0; q < n_sph(L); ++q) C(q, c) = c2s_table[L][q][c];
    ierr = 0;
}

void dump_c2s_table() {
    ensure_overlap_tables();
    const std::string rule(58, '=');
    con_line();
    con_line(rule);
    con_line("  C2S TABLE DUMP  (Racah-normalised real solid harmonics)");
    con_line(rule);
    for (int L = 2; L <= 3; ++L) {
        con_line();
        con_line("  L = " + fmt_i0(L) + " (" + fmt_i0(n_sph(L)) + " sph x nc Cart)");
        for (int q = 1; q <= n_sph(L); ++q) {
            con_line("    row m=" + fmt_i0(q) + ":");
            for (int c = 1; c <= n_cart(L); ++c) {
                const double v = c2s_table[L][q - 1][c - 1];
                // The coefficients come from a numerical fit, so those that are zero in theory may
                // hold round-off. The threshold keeps them out of the listing; the table itself is
                // unchanged.
                if (std::fabs(v) <= 1e-10) continue;
                const int* e = cart_table[L][c - 1];
                con_line("      cart_idx=" + fmt_i0(c) + "  (ix,iy,iz)=(" + fmt_i(e[0], 2) + "," + fmt_i(e[1], 2) +
                         "," + fmt_i(e[2], 2) + ")   C2S=" + fmt_f(v, 12, 8));
            }
        }
    }
    con_line(rule);
}

// For L = 2 and l = 0 this is sqrt(1/5), about 0.4472. build_cart_decomp_block multiplies by the
// reciprocal, so the two formulas have to change together.
double sub_shell_norm_factor(int L, int l) {
    return std::sqrt(static_cast<double>(2 * l + 1) / static_cast<double>(2 * L + 1));
}

// Expresses the Cartesian components of degree L in the functions r^(2k) S_{l,q} with l + 2k = L,
// by solving F X = G at n sample points. Rows of B are sub-shell functions with l = L first, then
// L-2 and so on; columns are Cartesian components in cart_table order. B may be larger than n x n,
// and the excess is left alone.
void build_cart_decomp_block(int L, Matrix& B, int& ierr) {
    if (L < 0 || L > MAX_L) {
        ierr = 1;
        return;
    }
    const int n = n_cart(L);
    if (B.rows < n || B.cols < n) {
        ierr = 2;
        return;
    }
    ensure_overlap_tables();
    // The sub-shells must supply as many functions as there are Cartesian components, or F would
    // not be square. For L = 2 they give 5 + 1 = 6, for L = 3 they give 7 + 3 = 10.
    int count = 0;
    for (int l = L; l >= 0; l -= 2) count += n_sph(l);
    if (count != n) {
        ierr = 3;
        return;
    }

    std::vector<double> px(n), py(n), pz(n);
    for (int p = 0; p < n; ++p) sample_point(p + 1, px[p], py[p], pz[p]);

    // F(p, j): sub-shell function j = r^(2k) S_{l,q} at point p, internal order (l = L, L-2, ...).
    std::vector<double> F(static_cast<std::size_t>(n) * n), G(static_cast<std::size_t>(n) * n);
    // Records the l of each row so that the final scaling can find the sub-shell factor of a row
    // without repeating the nested loop over l and q.
    std::vector<int> j_l(n);
    int j = 0;
    for (int l = L; l >= 0; l -= 2) {
        const int k = (L - l) / 2;
        for (int q = 1; q <= n_sph(l); ++q, ++j) {
            j_l[j] = l;
            for (int p = 0; p < n; ++p) {
                const double r2 = px[p] * px[p] + py[p] * py[p] + pz[p] * pz[p];
                // The factor r^(2k) raises the harmonic to total degree L, the degree of the
                // monomials on the right-hand side. Without it a lower sub-shell could not take
                // part in an exact expansion.
                F[static_cast<std::size_t>(j) * n + p] = ipow(r2, k) * solid_harmonic_value(l, q, px[p], py[p], pz[p]);
            }
        }
    }
    // G(p, c): Cartesian monomial c at point p.
    for (int c = 0; c < n; ++c)
        for (int p = 0; p < n; ++p) G[static_cast<std::size_t>(c) * n + p] = monomial(L, c, px[p], py[p], pz[p]);

    // Separate long double copies are required because dgesv_ replaces F with its LU factors and G
    // with the solution. They use the column order of F and G, so this loop over l and q must
    // match the one above.
    std::vector<long double> Fx(F.size()), Gx(G.size());
    j = 0;
    for (int l = L; l >= 0; l -= 2) {
        const int k = (L - l) / 2;
        for (int q = 1; q <= n_sph(l); ++q, ++j)
            for (int p = 0; p < n; ++p) {
                const long double x = px[p], y = py[p], z = pz[p];
                Fx[static_cast<std::size_t>(j) * n + p] = ipow(x * x + y * y + z * z, k) * harmonic_poly(l, q, x, y, z);
            }
    }
    for (int c = 0; c < n; ++c)
        for (int p = 0; p < n; ++p)
            Gx[static_cast<std::size_t>(c) * n + p] = monomial<long double>(L, c, px[p], py[p], pz[p]);

    std::vector<int> ipiv(n);
    int info = 0;
    const blas_work_threads threads(2.0 * n * n * static_cast<double>(n), blas_kind::reduction);
    dgesv_(&n, &n, F.data(), &n, ipiv.data(), G.data(), &n, &info);
    if (info != 0) {
        con_line("overlap: build_cart_decomp_block DGESV failed at L=" + fmt_i0(L) + " info=" + fmt_i0(info));
        ierr = 4;
        return;
    }
    // For L = 2 the column of x^2 comes out as -1/3 on q = 1, 0.57735 on q = 4 and 1/3 on r^2,
    // since x^2 = r^2/3 - S_1/3 + 0.57735 S_4. These are still coefficients of bare functions,
    // without normalisation.
    refine_solution(n, n, Fx, Gx, F.data(), n, ipiv.data(), G.data());

    // Undo the sub-shell factor and turn the common normalisation of x^L into that of each
    // Cartesian component.
    const double dfL = double_factorial_odd(L);
    for (int c = 0; c < n; ++c) {
        const int* e = cart_table[L][c];
        // For xy at L = 2 the ratio is sqrt(3 / (1*1*1)) = 1.7320508. The solved coefficient on q
        // = 5 is 0.5773503, so the element of B is 1. For xx the ratio is sqrt(3/3) = 1, and its
        // r^2 row gets sqrt(5) / 3 = 0.745.
        const double cart_ratio =
            L == 0 ? 1.0
                   : std::sqrt(dfL / (double_factorial_odd(e[0]) * double_factorial_odd(e[1]) * double_factorial_odd(e[2])));
        for (int jj = 0; jj < n; ++jj) {
            const double sub = std::sqrt(static_cast<double>(2 * L + 1) / static_cast<double>(2 * j_l[jj] + 1));
            B(jj, c) = sub * cart_ratio * G[static_cast<std::size_t>(c) * n + jj];
        }
    }
    // With L = 0 both bases consist of the constant 1, so the one element must be 1. ierr 5 says
    // it is not, but B has been written by then.
    if (L == 0 && std::fabs(B(0, 0) - 1.0) > 1e-8) {
        ierr = 5;
        return;
    }
    ierr = 0;
}

namespace {

// table[a][b] for a = 0..la (< NA), b = 0..lb (< 8) by the n-point rule with n = (a+b)/2 + 1, exact
// for degree a+b; every other entry left as it is. Each rule forms only the node powers its pairs
// (a + b = 2n - 2 or 2n - 1) read.
template <int NA>
void fill_1d_used(double gamma, double P, double A, double B, int la, int lb, double table[NA][8]) {
    if (la < 0 || lb < 0) return;
    // The limits are cut to the table's size before use. With the largest table, a up to 9 and b
    // up to 7, n_max is 9, which stays inside the ten tabulated rules.
    la = std::min(la, NA - 1);
    lb = std::min(lb, MAX_L);
    // Substituting t = P + x / sqrt(gamma) turns exp(-gamma (t-P)^2) into the rule's weight
    // exp(-x^2) and leaves the factor rs outside the sum. For a = b = 0 the result is rs *
    // 1.7724539, which is sqrt(pi/gamma). The exponential of the centre distance is not included;
    // the caller multiplies by it.
    const double rs = 1.0 / std::sqrt(gamma);
    const int n_max = (la + lb) / 2 + 1;
    double pa[10][NA], pb[10][8];
    for (int n = 1; n <= n_max; ++n) {
        const double* xk = kGaussHermiteNodes[n - 1];
        const double* wk = kGaussHermiteWeights[n - 1];
        const int ma = std::min(la, 2 * n - 1), mb = std::min(lb, 2 * n - 1);
        for (int k = 0; k < n; ++k) {
            const double t = P + xk[k] * rs;
            const double da = t - A, db = t - B;
            pa[k][0] = 1.0;
            pb[k][0] = 1.0;
            for (int a = 1; a <= ma; ++a) pa[k][a] = pa[k][a - 1] * da;
            for (int b = 1; b <= mb; ++b) pb[k][b] = pb[k][b - 1] * db;
        }
        for (int a = 0; a <= ma; ++a)
            for (int b = std::max(0, 2 * n - 2 - a); b <= std::min(lb, 2 * n - 1 - a); ++b) {
                double s = 0.0;
                for (int k = 0; k < n; ++k) s += wk[k] * pa[k][a] * pb[k][b];
                table[a][b] = rs * s;
            }
    }
}

// The same with every other entry 0.
template <int NA>
void fill_1d_table(double gamma, double P, double A, double B, int la, int lb, double table[NA][8]) {
    // The whole table is cleared first, including entries beyond la and lb, so a caller may read
    // outside the requested range and find zero. Negative limits therefore give an all-zero table.
    for (int a = 0; a < NA; ++a)
        for (int b = 0; b < 8; ++b) table[a][b] = 0.0;
    fill_1d_used<NA>(gamma, P, A, B, la, lb, table);
}

}  // namespace

void overlap_1d_table(double gamma, double P, double A, double B, int la, int lb, double table[8][8]) {
    fill_1d_table<8>(gamma, P, A, B, la, lb, table);
}

void overlap_1d_table_wide(double gamma, double P, double A, double B, int la, int lb, double table[10][8]) {
    fill_1d_table<10>(gamma, P, A, B, la, lb, table);
}

void overlap_1d_table_wide_used(double gamma, double P, double A, double B, int la, int lb, double table[10][8]) {
    fill_1d_used<10>(gamma, P, A, B, la, lb, table);
}

// The returned pointers refer to static constants: they stay valid for the whole run and must not
// be freed. An n outside 1..10 leaves both null, which is the only sign of failure.
void gauss_hermite_rule(int n, const double*& nodes, const double*& weights) {
    nodes = weights = nullptr;
    if (n < 1 || n > 10) return;
    nodes = kGaussHermiteNodes[n - 1];
    weights = kGaussHermiteWeights[n - 1];
}

// Expands (x^2 + y^2 + z^2)^k into monomials with multinomial weights. The exponents count powers
// of the squares, so a user doubles them. For k = 2 the weights are 1, 1, 1, 2, 2, 2 and sum to
// 3^2 = 9; for k = 3 they sum to 27. Any k outside 1..3 gives the single term 1, and unused slots
// are zeroed.
void radial_power_terms(int k, int exponents[10][3], int weights[10], int& nterms) {
    static const int e1[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static const int w1[3] = {1, 1, 1};
    static const int e2[6][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    static const int w2[6] = {1, 1, 1, 2, 2, 2};
    static const int e3[10][3] = {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0}, {2, 0, 1},
                                  {1, 2, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}};
    static const int w3[10] = {1, 1, 1, 3, 3, 3, 3, 3, 3, 6};
    static const int e0[1][3] = {{0, 0, 0}};
    static const int w0[1] = {1};
    const int (*e)[3] = e0;
    const int* w = w0;
    nterms = 1;
    if (k == 1) {
        e = e1, w = w1, nterms = 3;
    } else if (k == 2) {
        e = e2, w = w2, nterms = 6;
    } else if (k == 3) {
        e = e3, w = w3, nterms = 10;
    }
    for (int t = 0; t < 10; ++t) {
        const bool in = t < nterms;
        weights[t] = in ? w[t] : 0;
        for (int d = 0; d < 3; ++d) exponents[t][d] = in ? e[t][d] : 0;
    }
}

namespace {

// k of r^(2k) carried by shell s (0-based), as the integrals use it: 1..3, anything else 0.
int shell_radial_k(const wavefunction& wf, int s) {
    if (wf.shell_radpow.empty()) return 0;
    // The record stores the power of r, not of r^2, and the integer division drops an odd
    // remainder: 4 gives k = 2 and 3 gives k = 1.
    const int k = wf.shell_radpow[s] / 2;
    return (k >= 1 && k <= 3) ? k : 0;
}

}  // namespace

namespace {

// The pure blocks S(AOs of shell si, AOs of shell sj) (0-based shells) into blk[v][p][q] for NV
// sets of contraction coefficients coef[v] over the same primitives: the one-dimensional integrals
// and exponential of every primitive pair are formed once and serve every set, and each set's block
// is summed exactly as a single set's would be (same terms, same order). With skip_vanishing, a
// primitive pair whose exponential factor underflows to zero is passed over: its terms are all
// zeros, which leave the sums as they are, when its integrals and coefficients are finite (the
// caller vouches for that, see vanishing_pairs_exact).
// exp(-x) rounds to +0 for every x above this (the smallest subnormal is exp(-744.44)).
constexpr double kExpVanishes = 746.0;

// Whether exp(-alpha beta R2 / (alpha + beta)) is +0 for every primitive pair of shells si and sj:
// the reduced exponent grows with both exponents, so the two smallest give the smallest argument,
// taken 1e-12 smaller to cover the rounding of the per-pair values.
bool all_products_vanish(const wavefunction& wf, int si, int sj, double R2) {
    // Two shells with smallest exponents 0.1 have the reduced exponent 0.05, so the test succeeds
    // once R2 exceeds about 14920, a distance of roughly 122 bohr. A wrong true would drop real
    // contributions, while a wrong false merely costs time.
    double amin = HUGE_VAL, bmin = HUGE_VAL;
    for (int p = 0; p < wf.shell_nprim[si]; ++p) amin = std::min(amin, wf.prim_exp[wf.shell_first_prim[si] - 1 + p]);
    for (int p = 0; p < wf.shell_nprim[sj]; ++p) bmin = std::min(bmin, wf.prim_exp[wf.shell_first_prim[sj] - 1 + p]);
    if (!(amin > 0.0 && bmin > 0.0)) return false;
    return amin * bmin * R2 / (amin + bmin) * (1.0 - 1e-12) > kExpVanishes;
}

// Indices are not checked here: the shells must describe valid array ranges with l + 2k at most 7,
// as overlap_record_status establishes, and the tables must already exist. The contraction
// coefficients are used as given, so a unit diagonal depends on coefficients that already include
// the normalisation.
template <int NV>
void shell_pair_blocks(const wavefunction& wf, const double* const coef[NV], int si, int sj, double blk[NV][15][15],
                       bool skip_vanishing = false) {
    const int la = wf.shell_l[si], lb = wf.shell_l[sj];
    const int ka = shell_radial_k(wf, si), kb = shell_radial_k(wf, sj);
    int ea[10][3], eb[10][3], wa[10], wb[10], nta = 0, ntb = 0;
    radial_power_terms(ka, ea, wa, nta);
    radial_power_terms(kb, eb, wb, ntb);

    const int atom_a = wf.shell_atom[si] - 1, atom_b = wf.shell_atom[sj] - 1;
    double A[3], B[3];
    for (int d = 0; d < 3; ++d) {
        // Coordinates are held in Angstrom. They are converted before R2 is formed because the
        // exponents are used with distances in bohr.
        A[d] = wf.coords(atom_a, d) / kAngstromPerBohr;
        B[d] = wf.coords(atom_b, d) / kAngstromPerBohr;
    }
    const double R2 = (A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]);

    const int nca = n_cart(la), ncb = n_cart(lb);
    const int (*cta)[3] = cart_table[la];
    const int (*ctb)[3] = cart_table[lb];
    double Sc[NV][36][36];
    for (int v = 0; v < NV; ++v)
        for (int c = 0; c < nca; ++c)
            for (int d = 0; d < ncb; ++d) Sc[v][c][d] = 0.0;

    // Eight entries per index cover powers 0..7, the largest l + 2k accepted. The array is reused
    // for successive primitive pairs; that is sound because fill_1d_used overwrites the range the
    // loops below read.
    double I[3][8][8];
    const int pa0 = wf.shell_first_prim[si] - 1, pb0 = wf.shell_first_prim[sj] - 1;
    // When the product of even the two most diffuse primitives vanishes, every pair's does.
    const bool all_vanish = skip_vanishing && all_products_vanish(wf, si, sj, R2);
    // If all pairs vanish the loop runs zero times, Sc keeps its zeros, and the transformation
    // below still writes a complete block of zeros.
    for (int ia = 0; ia < (all_vanish ? 0 : wf.shell_nprim[si]); ++ia) {
        const double alpha = wf.prim_exp[pa0 + ia];
        for (int ib = 0; ib < wf.shell_nprim[sj]; ++ib) {
            const double beta = wf.prim_exp[pb0 + ib];
            const double gamma = alpha + beta;
            const double arg = alpha * beta * R2 / gamma;
            // exp(-arg) is +0 beyond about 745.13; the result is known without the library's slow
            // underflow path.
            const double K = arg > kExpVanishes ? 0.0 : std::exp(-arg);
            if (skip_vanishing && K == 0.0) continue;
            double f[NV];
            for (int v = 0; v < NV; ++v) f[v] = coef[v][pa0 + ia] * coef[v][pb0 + ib] * K;
            for (int d = 0; d < 3; ++d) {
                const double P = (alpha * A[d] + beta * B[d]) / gamma;
                // The factor r^(2k) can raise a single axis by 2k, so the integrals are needed up
                // to l + 2k on each side. A d shell with k = 1 asks for powers 0..4.
                fill_1d_used<8>(gamma, P, A[d], B[d], la + 2 * ka, lb + 2 * kb, I[d]);
            }
            for (int s = 0; s < nta; ++s)
                for (int t = 0; t < ntb; ++t) {
                    double X[NV];
                    for (int v = 0; v < NV; ++v) X[v] = static_cast<double>(wa[s]) * static_cast<double>(wb[t]) * f[v];
                    for (int c = 0; c < nca; ++c) {
                        // The radial term adds twice its exponents because it counts squares. For
                        // the x component of a p shell with the term (1, 0, 0), ax is 1 + 2 = 3
                        // and the other two powers stay 0.
                        const int ax = cta[c][0] + 2 * ea[s][0], ay = cta[c][1] + 2 * ea[s][1],
                                  az = cta[c][2] + 2 * ea[s][2];
                        for (int d = 0; d < ncb; ++d) {
                            const int bx = ctb[d][0] + 2 * eb[t][0], by = ctb[d][1] + 2 * eb[t][1],
                                      bz = ctb[d][2] + 2 * eb[t][2];
                            const double ix = I[0][ax][bx], iy = I[1][ay][by], iz = I[2][az][bz];
                            for (int v = 0; v < NV; ++v) Sc[v][c][d] += X[v] * ix * iy * iz;
                        }
                    }
                }
        }
    }

    // Pure blocks: C2S_la * Sc * C2S_lb^T.
    const int nsa = n_sph(la), nsb = n_sph(lb);
    // Transforming one side at a time through T avoids a fourfold sum. For two d shells this takes
    // 5*6*6 + 5*6*5 = 330 multiplications per set, against 900 for the direct double sum over c
    // and d for every element.
    for (int v = 0; v < NV; ++v) {
        double T[15][36];
        for (int p = 0; p < nsa; ++p)
            for (int d = 0; d < ncb; ++d) {
                double s = 0.0;
                for (int c = 0; c < nca; ++c) s += c2s_table[la][p][c] * Sc[v][c][d];
                T[p][d] = s;
            }
        for (int q = 0; q < nsb; ++q)
            for (int p = 0; p < nsa; ++p) {
                double s = 0.0;
                for (int d = 0; d < ncb; ++d) s += T[p][d] * c2s_table[lb][q][d];
                blk[v][p][q] = s;
            }
    }
}

// The pure block S(AOs of shell si, AOs of shell sj) of the record's own coefficients.
void shell_pair_block(const wavefunction& wf, int si, int sj, double blk[15][15]) {
    const double* const coef[1] = {wf.prim_coef.data()};
    // The cast views the 15 x 15 array as a list of one block, which is the layout the NV = 1
    // version writes.
    shell_pair_blocks<1>(wf, coef, si, sj, reinterpret_cast<double(*)[15][15]>(blk));
}

// Block (shell si, shell sj) and its transpose written into S (0-based shells).
void store_shell_pair(const wavefunction& wf, int si, int sj, const double blk[15][15], Matrix& S) {
    const int nsa = n_sph(wf.shell_l[si]), nsb = n_sph(wf.shell_l[sj]);
    const int ao_a = wf.shell_first_ao[si] - 1, ao_b = wf.shell_first_ao[sj] - 1;
    for (int q = 0; q < nsb; ++q)
        for (int p = 0; p < nsa; ++p) {
            S(ao_a + p, ao_b + q) = blk[p][q];
            // Pairs are computed with the lower shell first, so the mirrored half has to be
            // written here. On the diagonal the block already holds both triangles, and mirroring
            // it would overwrite elements with their round-off partners.
            if (si != sj) S(ao_b + q, ao_a + p) = blk[p][q];
        }
}

}  // namespace

// The shell numbers i and j are 1-based. S_ao must already have its full n_ao x n_ao size, and the
// record must be one that overlap_record_status accepts, because neither is checked here. has_S is
// left as it was.
void shell_pair_overlap(wavefunction& wf, int i, int j) {
    ensure_overlap_tables();  // an atomic flag test once they exist
    double blk[15][15];
    shell_pair_block(wf, i - 1, j - 1, blk);
    store_shell_pair(wf, i - 1, j - 1, blk, wf.S_ao);
}

namespace {

// Checks that every shell's primitives, atom and AOs lie inside the record's arrays.
bool shell_maps_consistent(const wavefunction& wf) {
    const std::size_t ns = static_cast<std::size_t>(wf.n_shells);
    if (wf.shell_l.size() < ns || wf.shell_atom.size() < ns || wf.shell_nprim.size() < ns ||
        wf.shell_first_prim.size() < ns || (!wf.shell_radpow.empty() && wf.shell_radpow.size() < ns))
        return false;
    // A primitive needs both an exponent and a coefficient, so the shorter array sets the limit.
    const long long nprim = static_cast<long long>(std::min(wf.prim_exp.size(), wf.prim_coef.size()));
    const int n_atoms = std::min(wf.n_atoms, wf.coords.rows);
    if (wf.coords.cols < 3) return false;
    for (std::size_t s = 0; s < ns; ++s) {
        if (wf.shell_atom[s] < 1 || wf.shell_atom[s] > n_atoms) return false;
        const long long first = wf.shell_first_prim[s];
        // Indices are 1-based: first = 5 with 3 primitives uses 5..7, and 5 - 1 + 3 = 7 may not
        // exceed the count. The sum is formed in long long so that a huge index in a damaged
        // record cannot wrap around and pass.
        if (wf.shell_nprim[s] < 0 || first < 1 || first - 1 + wf.shell_nprim[s] > nprim) return false;
        const long long ao = wf.shell_first_ao[s];
        // A shell occupies 2l + 1 functions: l = 2 starting at AO 4 ends at 4 - 1 + 5 = 8. The
        // size of shell_first_ao was tested earlier, as status 2.
        if (ao < 1 || ao - 1 + 2LL * wf.shell_l[s] + 1 > wf.n_ao) return false;
    }
    return true;
}

// What compute_overlap_ao reports before it computes anything (0 when the record can be integrated).
int overlap_record_status(const wavefunction& wf) {
    if (wf.n_shells < 1 || wf.n_ao < 1) return 1;
    if (wf.shell_first_ao.size() < static_cast<std::size_t>(wf.n_shells)) return 2;
    // Angular momenta and radial powers beyond the tables (l + 2k <= 7) are refused before any
    // table is read.
    for (int s = 0; s < wf.n_shells; ++s) {
        // A shell_l array that is too short is not reported here; the loop just stops reading, and
        // shell_maps_consistent then returns false, which yields status 4.
        if (static_cast<std::size_t>(s) >= wf.shell_l.size()) break;
        const int l = wf.shell_l[s];
        const bool has_k = wf.shell_radpow.size() > static_cast<std::size_t>(s);
        const int k = has_k ? shell_radial_k(wf, s) : 0;
        // The sum matters, not l alone: l = 5 with k = 1 reaches 7 and is accepted, while l = 6
        // with k = 1 reaches 8 and gives status 3.
        if (l < 0 || l > MAX_L || l + 2 * k > MAX_L) return 3;
    }
    if (!shell_maps_consistent(wf)) return 4;
    return 0;
}

}  // namespace

namespace {

// Whether a primitive pair whose exponential factor is zero adds exact zeros to every block of the
// record with the coefficient sets coef[v]: with coordinates below 1e10 bohr and exponents between
// 1e-20 and 1e250, every one-dimensional integral (powers up to 14 of distances below about 1e11)
// is finite,
// and with coefficients below 1e150 so is every product of two, so each term is a zero. A sum that
// starts at +0 never becomes -0 by adding zeros, so passing over such pairs changes no bit.
template <int NV>
bool vanishing_pairs_exact(const wavefunction& wf, const double* const coef[NV]) {
    for (double x : wf.coords.data)
        if (!(std::fabs(x) / kAngstromPerBohr < 1e10)) return false;
    // The shells use primitives below both lengths only (a record may carry unused ones at the end).
    const std::size_t np = std::min(wf.prim_exp.size(), wf.prim_coef.size());
    for (std::size_t p = 0; p < np; ++p) {
        if (!(wf.prim_exp[p] > 1e-20 && wf.prim_exp[p] < 1e250)) return false;
        for (int v = 0; v < NV; ++v)
            if (!(std::fabs(coef[v][p]) < 1e150)) return false;
    }
    return true;
}

// S[v] (n_ao x n_ao) of the record's basis with the contraction coefficients coef[v], for NV sets
// at once; the record must pass overlap_record_status.
template <int NV>
void overlap_matrices(const wavefunction& wf, const double* const coef[NV], Matrix* const S[NV]) {
    // The tables are built before the parallel region, so the worker threads only read them.
    ensure_overlap_tables();
    const bool skip_vanishing = vanishing_pairs_exact<NV>(wf, coef);
    for (int v = 0; v < NV; ++v) {
        // The old matrix is released before the new one is allocated, so a recomputation does not
        // need room for two n x n matrices at once.
        S[v]->clear();
        assign_matrix_on_large_pages(*S[v], wf.n_ao, wf.n_ao);
    }
    const int ns = wf.n_shells;
    // About ten nanoseconds per pair of primitive Cartesian components.
    double prim_components = 0.0;
    // A d shell with 3 primitives adds 3 * 6 = 18 components. With i <= j about half of all
    // component pairs are formed, so ten nanoseconds a pair becomes the factor 5.0 in the work
    // estimate below.
    for (int s = 0; s < ns; ++s) {
        const double l = wf.shell_l[s];
        prim_components += wf.shell_nprim[s] * (l + 1.0) * (l + 2.0) / 2.0;
    }
#pragma omp parallel for schedule(dynamic, 1) num_threads(team_for_work(5.0 * prim_components * prim_components, ns))
    // Column j holds j + 1 shell pairs, so the work per iteration grows and is handed out
    // dynamically. Threads write into S without a lock: a pair touches its own block and the
    // mirror of it, which no other pair writes when shells own separate AO ranges.
    for (int j = 0; j < ns; ++j)
        for (int i = 0; i <= j; ++i) {
            double blk[NV][15][15];
            shell_pair_blocks<NV>(wf, coef, i, j, blk, skip_vanishing);
            for (int v = 0; v < NV; ++v) store_shell_pair(wf, i, j, blk[v], *S[v]);
        }
}

// The two records describe the same primitives on the same atoms, laid out as the same shells
// and AOs; only their contraction coefficients may differ.
bool same_primitive_basis(const wavefunction& a, const wavefunction& b) {
    // The comparison is exact, without tolerance. Any difference in an exponent or coordinate
    // sends the pair to separate calculations, since the joint one integrates both matrices with
    // the primitives of the first record.
    return a.n_ao == b.n_ao && a.n_shells == b.n_shells && a.n_atoms == b.n_atoms && a.shell_atom == b.shell_atom &&
           a.shell_l == b.shell_l && a.shell_nprim == b.shell_nprim && a.shell_first_prim == b.shell_first_prim &&
           a.shell_first_ao == b.shell_first_ao && a.shell_radpow == b.shell_radpow && a.prim_exp == b.prim_exp &&
           a.prim_coef.size() == b.prim_coef.size() && a.coords.rows == b.coords.rows &&
           a.coords.cols == b.coords.cols && a.coords.data == b.coords.data;
}

}  // namespace

void compute_overlap_ao(wavefunction& wf, int& ierr) {
    ierr = overlap_record_status(wf);
    if (ierr != 0) return;
    const double* const coef[1] = {wf.prim_coef.data()};
    Matrix* const S[1] = {&wf.S_ao};
    overlap_matrices<1>(wf, coef, S);
    // The flag is set after the matrix is complete. When the status is nonzero the function has
    // returned earlier, and both S_ao and has_S keep their former state.
    wf.has_S = true;
}

void compute_overlap_ao_pair(wavefunction& a, wavefunction& b, int& ierr_a, int& ierr_b) {
    ierr_a = overlap_record_status(a);
    ierr_b = overlap_record_status(b);
    // The fallback treats the records independently: if one is refused, the other still gets its
    // matrix, and each status is set again by its own call.
    if (ierr_a != 0 || ierr_b != 0 || !same_primitive_basis(a, b)) {
        compute_overlap_ao(a, ierr_a);
        compute_overlap_ao(b, ierr_b);
        return;
    }
    const double* const coef[2] = {a.prim_coef.data(), b.prim_coef.data()};
    Matrix* const S[2] = {&a.S_ao, &b.S_ao};
    // Record a supplies the geometry, shells and exponents for both sets; from b only the
    // coefficients and the target matrix are used.
    overlap_matrices<2>(a, coef, S);
    a.has_S = b.has_S = true;
}

// Recomputes the diagonal shell blocks from the record, so neither S_ao nor has_S is needed or
// changed and the cost grows linearly with the number of shells. The return value is 0.0 when the
// record is refused, which looks like a perfect result, so ierr has to be read first.
double max_shell_self_overlap_deviation(const wavefunction& wf, int& ierr) {
    ierr = overlap_record_status(wf);
    if (ierr != 0) return 0.0;
    ensure_overlap_tables();
    double dev = 0.0;
    for (int s = 0; s < wf.n_shells; ++s) {
        double blk[15][15];
        shell_pair_block(wf, s, s, blk);
        // The first function stands for its shell, as the pure functions of one shell share a
        // single radial part and normalisation.
        dev = std::max(dev, std::fabs(blk[0][0] - 1.0));
    }
    return dev;
}

void check_ao_self_overlap(const wavefunction& wf, int& ierr, double tol, std::string_view label) {
    ierr = 0;
    // Having nothing to check counts as a pass: ierr stays 0 when no overlap matrix has been
    // computed yet.
    if (!wf.has_S || wf.S_ao.empty() || wf.shell_first_ao.empty() || wf.n_shells < 1) return;
    // The limits are the smaller of the record's counts and the actual array sizes, so an
    // inconsistent record is checked as far as its data reach instead of being read out of bounds.
    const int n = std::min({wf.n_ao, wf.S_ao.rows, wf.S_ao.cols});
    const int ns = std::min<int>(wf.n_shells, static_cast<int>(wf.shell_first_ao.size()));
    int worst = -1;
    double worst_d = -1.0;
    for (int s = 0; s < ns; ++s) {
        const int a = wf.shell_first_ao[s];
        if (a < 1 || a > n) continue;
        double d = std::fabs(wf.S_ao(a - 1, a - 1) - 1.0);
        if (std::isnan(d)) d = HUGE_VAL;  // a NaN diagonal is as bad as it gets, never a pass
        if (worst < 0 || d > worst_d) {
            worst = s;
            worst_d = d;
        }
    }
    // No shell with a usable AO index, or a deviation equal to tol, ends quietly. On a tie the
    // search keeps the first shell, so the report names the lowest index.
    if (worst < 0 || !(worst_d > tol)) return;
    ierr = 1;
    std::string tag = trim(std::string(label));
    if (tag.size() > 16) tag.resize(16);
    const int a = wf.shell_first_ao[worst];
    // A missing entry is printed as 0, so the error report can still be written when these arrays
    // are short.
    const int l = worst < static_cast<int>(wf.shell_l.size()) ? wf.shell_l[worst] : 0;
    const int radpow = worst < static_cast<int>(wf.shell_radpow.size()) ? wf.shell_radpow[worst] : 0;
    con_line("  " + tag + ": ERROR \u2014 AO basis self-overlap normalisation check FAILED.");
    con_line("    worst shell idx=" + fmt_i0(worst + 1) + "  L=" + fmt_i0(l) + "  rad_pow=" + fmt_i0(radpow) +
             "  S_ii=" + fmt_f(wf.S_ao(a - 1, a - 1), 18, 10) + "  |S_ii\u22121|=" + fmt_es(worst_d, 10, 3));
    con_line("    threshold=" + fmt_es(tol, 10, 3) + "   max |S_ii \u2212 1| across shells=" + fmt_es(worst_d, 10, 3));
    con_line("    Likely cause: per-L bug in pravik_parser_fchk::lorvi_norm_factor");
    con_line("    or in pravik_overlap::sub_shell_norm_factor at this L.");
    con_line("    See the historical-note block at lorvi_norm_factor for context.");
}

// packed holds the rows of the lower triangle one after another, n(n+1)/2 values, with element (i,
// j) at i(i+1)/2 + j. For n = 3 that is 6 values, and (2, 1) is at index 4. When n is zero or
// negative, packed is not read and full becomes an empty matrix.
void unpack_lower_triangle(const double* packed, int n, Matrix& full) {
    full.assign(std::max(n, 0), std::max(n, 0), 0.0);
    std::size_t k = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j, ++k) {
            full(i, j) = packed[k];
            full(j, i) = packed[k];
        }
}

}  // namespace pravik
