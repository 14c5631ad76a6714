/*
 * Exercises a circular doubly linked list whose links sit inside the items, with a separate head
 * element marking where a ring begins and ends. The fixture makes each element a ring of one
 * before a test starts; the tests then link, split and rejoin rings. They read the outcome back
 * through RingAfter as a string of item names, which also verifies the back links on the way.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include <string>

#include "dbllnklst.h"

namespace {

struct Item {
    char name;
    DblLnkLst_Links links;
};

// Steps back from the embedded links to the Item around them. Valid only for links that lie in an
// Item, so not for the fixture's head, which stands alone.
Item *ItemOf(DblLnkLst_Links *l)
{
    return (Item *)((char *)l - offsetof(Item, links));
}

// The names of the ring's elements after start, in next order, checking every back link.
std::string RingAfter(DblLnkLst_Links *start)
{
    std::string names;
    for (DblLnkLst_Links *l = start->next; l != start; l = l->next) {
        EXPECT_EQ(l->next->prev, l) << "broken back link after " << ItemOf(l)->name;
        names += ItemOf(l)->name;
        // A wrongly joined ring might not lead back to start, so the walk gives up at 65 names
        // instead of hanging the test.
        if (names.size() > 64) {
            ADD_FAILURE() << "ring does not close";
            break;
        }
    }
    // The loop checks the link leaving each element except start; this covers start's own, and is
    // the only check when the ring is empty.
    EXPECT_EQ(start->next->prev, start);
    return names;
}

struct ListFixture : testing::Test {
    DblLnkLst_Links head;
    Item a{'a', {}}, b{'b', {}}, c{'c', {}}, x{'x', {}}, y{'y', {}}, z{'z', {}};

    void SetUp() override
    {
        DblLnkLst_Init(&head);
        for (Item *i : {&a, &b, &c, &x, &y, &z}) {
            DblLnkLst_Init(&i->links);
        }
    }
};

}  // namespace

TEST_F(ListFixture, LinkingAndUnlinkingOneElement)
{
    EXPECT_FALSE(DblLnkLst_IsLinked(&head));
    DblLnkLst_LinkLast(&head, &a.links);
    EXPECT_TRUE(DblLnkLst_IsLinked(&head));
    EXPECT_TRUE(DblLnkLst_IsLinked(&a.links));
    DblLnkLst_Unlink1(&a.links);
    EXPECT_FALSE(DblLnkLst_IsLinked(&head));
    EXPECT_FALSE(DblLnkLst_IsLinked(&a.links));
    EXPECT_EQ(a.links.next, &a.links);
    EXPECT_EQ(head.next, &head);

    DblLnkLst_Unlink1(&a.links);  // in no list: unchanged
    EXPECT_EQ(a.links.prev, &a.links);
    EXPECT_EQ(a.links.next, &a.links);
}

TEST_F(ListFixture, InsertionOrder)
{
    using Insert = void (*)(DblLnkLst_Links *, DblLnkLst_Links *);
    struct {
        const char *name;
        Insert insert;
        const char *expected;
    } cases[] = {
        {"LinkFirst", DblLnkLst_LinkFirst, "cba"},
        {"LinkLast", DblLnkLst_LinkLast, "abc"},
    };
    for (const auto &t : cases) {
        // gtest runs SetUp once per test, so it is repeated here: the elements are still linked
        // from the previous case.
        SetUp();
        t.insert(&head, &a.links);
        t.insert(&head, &b.links);
        t.insert(&head, &c.links);
        EXPECT_EQ(RingAfter(&head), t.expected) << t.name;
        EXPECT_EQ(ItemOf(head.next)->name, t.expected[0]) << t.name;
        EXPECT_EQ(ItemOf(head.prev)->name, t.expected[2]) << t.name;
    }
}

TEST_F(ListFixture, LinkingARingInsertsAllItsElements)
{
    DblLnkLst_LinkLast(&x.links, &y.links);  // ring x, y, z
    DblLnkLst_LinkLast(&x.links, &z.links);
    ASSERT_EQ(RingAfter(&x.links), "yz");

    struct {
        const char *name;
        void (*insert)(DblLnkLst_Links *, DblLnkLst_Links *);
        const char *expected;
    } cases[] = {
        {"LinkLast", DblLnkLst_LinkLast, "abxyz"},
        {"LinkFirst", DblLnkLst_LinkFirst, "xyzab"},
    };
    for (const auto &t : cases) {
        DblLnkLst_Init(&head);
        DblLnkLst_Init(&a.links);
        DblLnkLst_Init(&b.links);
        DblLnkLst_LinkLast(&head, &a.links);
        DblLnkLst_LinkLast(&head, &b.links);
        // x stands for its whole ring. LinkLast puts x, y, z between b and head, LinkFirst between
        // head and a.
        t.insert(&head, &x.links);
        EXPECT_EQ(RingAfter(&head), t.expected) << t.name;
        // Splitting at the same places gives the ring x, y, z back.
        DblLnkLst_Unlink(&x.links, t.insert == DblLnkLst_LinkLast ? &head : &a.links);
        // The second argument of the split names the element after z: head in "abxyz", but a in
        // "xyzab".
        EXPECT_EQ(RingAfter(&head), "ab") << t.name;
        EXPECT_EQ(RingAfter(&x.links), "yz") << t.name;
    }
}

TEST_F(ListFixture, UnlinkSplitsARingInTwo)
{
    for (Item *i : {&a, &b, &c, &x, &y}) {
        DblLnkLst_LinkLast(&head, &i->links);
    }
    // From b up to the one before y, and from y up to the one before b.
    DblLnkLst_Unlink(&b.links, &y.links);
    // The ring was head, a, b, c, x, y. The cut closes b, c, x on itself and joins a to y.
    EXPECT_EQ(RingAfter(&b.links), "cx");
    EXPECT_EQ(RingAfter(&head), "ay");

    DblLnkLst_Link(&y.links, &b.links);  // the same exchange joins them again
    EXPECT_EQ(RingAfter(&head), "abcxy");
}

TEST_F(ListFixture, RemovingDuringIterationIsSafe)
{
    for (Item *i : {&a, &b, &c}) {
        DblLnkLst_LinkLast(&head, &i->links);
    }
    std::string seen;
    for (DblLnkLst_Links *l = head.next, *next; l != &head; l = next) {
        // The successor is read first because Unlink1 leaves l pointing at itself; taken
        // afterwards, the loop would stay on l.
        next = l->next;
        seen += ItemOf(l)->name;
        if (ItemOf(l)->name != 'b') {
            DblLnkLst_Unlink1(l);
        }
    }
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(RingAfter(&head), "b");
    EXPECT_FALSE(DblLnkLst_IsLinked(&a.links));
}
