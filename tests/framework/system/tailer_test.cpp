/*
 * Checks CTailer as a plain list from one thread, and AudioBlock as an element of it. The list
 * links the caller's own objects, so the tests compare addresses as well as keys. A search leaves
 * a cursor that the following removal can use, which is why removals are tried both right after a
 * search and without a fitting one. Head, Tail and Count are checked after changes at the ends,
 * where a stale link would show.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/BufferTemplates.h"
#include "framework/system/SystemTailer.h"

namespace {

struct TailerItem : CTailerElement<int> {
  explicit TailerItem(int k = 0) { key = k; }
};

using TailerList = CTailer<TailerItem, int>;

std::vector<int> Keys(TailerList& list) {
  std::vector<int> keys;
  list.ForEach([&](TailerItem* item) { keys.push_back(item->key); });
  return keys;
}

class Tailer : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i) {
      // Key and index differ by one: the element with key 3 is items_[2].
      items_[i].key = i + 1;
      list_.Append(&items_[i]);
    }
  }
  TailerItem items_[5];
  TailerList list_;
};

TEST_F(Tailer, AppendKeepsOrderAndCount) {
  EXPECT_EQ(Keys(list_), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(list_.Count(), 5u);
  EXPECT_EQ(list_.Head(), &items_[0]);
  EXPECT_EQ(list_.Tail(), &items_[4]);
}

TEST_F(Tailer, FoundElementsAreRemovedWhereverTheyStand) {
  struct Case {
    int key;
    std::vector<int> left;
  };
  // The cases build on each other and remove from one list, in this order: a middle element, the
  // head, the tail, the tail again and at last the only element left. A case cannot be moved or
  // dropped without changing the lists after it.
  for (const Case& c : {Case{3, {1, 2, 4, 5}}, Case{1, {2, 4, 5}}, Case{5, {2, 4}}, Case{4, {2}}, Case{2, {}}}) {
    TailerItem* found = list_.Find(c.key);
    ASSERT_NE(found, nullptr) << c.key;
    EXPECT_EQ(found->key, c.key);
    EXPECT_TRUE(list_.Remove(found));
    EXPECT_EQ(Keys(list_), c.left);
    EXPECT_EQ(list_.Count(), c.left.size());
  }
  EXPECT_EQ(list_.Head(), nullptr);
  EXPECT_EQ(list_.Tail(), nullptr);
}

TEST_F(Tailer, RemovalWithoutAPrecedingSearchWalksFromTheHead) {
  EXPECT_NE(list_.Find(1), nullptr);  // leaves the cursor in front of the head
  // The cursor does not stand before this element, so the removal has to find the predecessor
  // itself. Trusting the cursor would unlink the wrong element.
  EXPECT_TRUE(list_.Remove(&items_[3]));
  EXPECT_TRUE(list_.Remove(&items_[4]));
  EXPECT_EQ(list_.Tail(), &items_[2]);
  // Appending shows that Tail is usable after two removals at the end: keys 4 and 5 are gone, and
  // 5 returns behind 3.
  list_.Append(&items_[4]);
  EXPECT_EQ(Keys(list_), (std::vector<int>{1, 2, 3, 5}));
}

TEST_F(Tailer, AbsentElementsAndKeys) {
  TailerItem stranger(9);
  EXPECT_EQ(list_.Find(9), nullptr);
  EXPECT_FALSE(list_.Contains(&stranger));
  // Removing an element that is not in the list is answered with false and must leave the count
  // alone.
  EXPECT_FALSE(list_.Remove(&stranger));
  EXPECT_EQ(list_.Count(), 5u);
  EXPECT_TRUE(list_.Contains(&items_[2]));
}

TEST_F(Tailer, InsertAfterAPredecessorOrAtTheHead) {
  TailerItem front(10);
  TailerItem middle(30);
  TailerItem back(60);
  // A null predecessor means the front of the list.
  list_.InsertAfter(nullptr, &front);
  list_.InsertAfter(&items_[2], &middle);
  // Inserting behind the last element must move Tail as well, or a later append would cut this one
  // off.
  list_.InsertAfter(list_.Tail(), &back);
  EXPECT_EQ(Keys(list_), (std::vector<int>{10, 1, 2, 3, 30, 4, 5, 60}));
  EXPECT_EQ(list_.Tail(), &back);
  EXPECT_EQ(list_.Count(), 8u);
}

TEST_F(Tailer, FindIfTakesTheFirstMatch) {
  TailerItem* even = list_.FindIf([](TailerItem* item) { return item->key % 2 == 0; });
  ASSERT_EQ(even, &items_[1]);
  // The removal follows FindIf directly, so it also checks that this search leaves the cursor fit
  // for use.
  EXPECT_TRUE(list_.Remove(even));
  EXPECT_EQ(Keys(list_), (std::vector<int>{1, 3, 4, 5}));
}

TEST_F(Tailer, RemoveHeadEmptiesTheList) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list_.RemoveHead(), &items_[i]);
  EXPECT_EQ(list_.RemoveHead(), nullptr);
  EXPECT_EQ(list_.Count(), 0u);
  EXPECT_EQ(list_.Tail(), nullptr);
  // The first append after emptying must set the head again, and an element taken off can be
  // linked once more.
  list_.Append(&items_[2]);
  EXPECT_EQ(Keys(list_), (std::vector<int>{3}));
}

TEST_F(Tailer, AppendArrayLinksInArrayOrder) {
  TailerItem batch[3] = {TailerItem(7), TailerItem(8), TailerItem(9)};
  list_.AppendArray(batch, 3);
  // An empty array must change nothing. Tail is checked afterwards and has to be the last element
  // of the first batch.
  list_.AppendArray(batch, 0);
  EXPECT_EQ(Keys(list_), (std::vector<int>{1, 2, 3, 4, 5, 7, 8, 9}));
  EXPECT_EQ(list_.Tail(), &batch[2]);
  // This is the joint between the old tail and the batch, which the order of the keys alone would
  // show only indirectly.
  EXPECT_EQ(TailerList::Next(&items_[4]), &batch[0]);
}

TEST(TailerOwnerMutex, ListsShareTheirOwnersMutex) {
  pthread_mutex_t owner;
  MutexInit(owner);
  {
    // The inner scope ends the lists before their mutex is destroyed. They borrow it from the
    // owner, who must outlive them.
    CTailer<TailerItem, int> normal(&owner);
    CTailer<TailerItem, int> critical(&owner);
    EXPECT_EQ(normal.Mutex(), &owner);
    EXPECT_EQ(critical.Mutex(), &owner);
    TailerItem item(1);
    normal.Lock();  // recursive: the list operations take it again
    normal.Append(&item);
    // The two lists share the mutex but not the elements. Counting here takes the mutex that this
    // thread already holds through the other list.
    EXPECT_EQ(critical.Count(), 0u);
    EXPECT_EQ(normal.RemoveHead(), &item);
    normal.Unlock();
  }
  // The mutex must still be usable after both lists are gone, so their destructors may not destroy
  // what they were only lent.
  EXPECT_EQ(pthread_mutex_trylock(&owner), 0);
  pthread_mutex_unlock(&owner);
  pthread_mutex_destroy(&owner);
}

TEST(TailerWithoutCondition, WorksAsAPlainList) {
  CTailer<TailerItem, int, false> list;
  TailerItem a(1);
  TailerItem b(2);
  list.Append(&a);
  // The insertion at the front puts key 2 before key 1, so the order differs from that of the
  // calls.
  list.InsertAfter(nullptr, &b);
  EXPECT_EQ(list.Head(), &b);
  EXPECT_EQ(list.Find(1), &a);
}

TEST(AudioBlockList, BlocksAreBuffersQueuedByTimeStamp) {
  unsigned char storage[2][16];
  // With false the block does not own its storage, as it must not here: these arrays live on the
  // stack and may not be deleted.
  AudioBlock first(storage[0], sizeof(storage[0]), false);
  AudioBlock second(storage[1], sizeof(storage[1]), false);
  first.key = 1.25;
  second.key = 2.5;
  const unsigned char bytes[3] = {1, 2, 3};
  EXPECT_EQ(second.Put(bytes, 3), 1);
  CTailer<AudioBlock, double> queue;
  queue.Append(&first);
  queue.Append(&second);
  // The time stamps 1.25 and 2.5 are exact in binary, so the search does not depend on rounding.
  AudioBlock* found = queue.Find(2.5);
  ASSERT_EQ(found, &second);
  unsigned char out[3] = {};
  // Queueing must leave the buffer side of the block untouched: the three bytes put in before are
  // read back through the pointer that the search returned.
  EXPECT_EQ(found->Get(out, 3), 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_TRUE(queue.Remove(found));
  EXPECT_EQ(queue.RemoveHead(), &first);
}

TEST(AudioBlockList, OwnedStorageIsReleasedWithTheBlock) {
  // With true the block takes over the array and has to release it in its destructor.
  auto* block = new AudioBlock(new unsigned char[64], 64, true);
  EXPECT_EQ(block->Capacity(), 64u);
  delete block;  // the leak check would report the storage otherwise
}

}  // namespace
