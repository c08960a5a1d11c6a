#!/usr/bin/env python3
"""Writes the draft log fixtures of this folder: whole drafts in the forms the game wrote over the
years. Card ids are the set's arena ids, taken in a fixed order from arena-cards.tsv; the packs
are dealt and passed among eight seats with a fixed seed, so a rerun writes the same bytes.

    make_fixtures.py [path of arena-cards.tsv]
"""
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = "[UnityCrossThreadLogger]"


def set_ids(tsv, code):
    ids = []
    with open(tsv, encoding="utf-8") as f:
        next(f)
        for line in f:
            arena_id, _name, set_code = line.rstrip("\n").split("\t")
            if set_code == code:
                ids.append(int(arena_id))
    return sorted(set(ids))


def deal(ids, pack_size, seed):
    """Our seat's packs, pick by pick: (pack 1-3, pick, cards offered, card taken)."""
    rng = random.Random(seed)
    seen = []
    for pack in range(1, 4):
        packs = [rng.sample(ids, pack_size) for _ in range(8)]
        for pick in range(1, pack_size + 1):
            ours = packs[0]
            taken = ours[rng.randrange(len(ours))]
            seen.append((pack, pick, list(ours), taken))
            ours.remove(taken)
            for other in packs[1:]:
                other.remove(other[rng.randrange(len(other))])
            # Odd packs pass left, the second pack right.
            packs = packs[-1:] + packs[:-1] if pack != 2 else packs[1:] + packs[:1]
    return seen


def text(value):
    """JSON text as the game writes it: compact, held in a string."""
    return json.dumps(value, separators=(",", ":"))


def line(body):
    return PREFIX + body


class Clock:
    def __init__(self, month, day, year, hour, minute):
        self.seconds = (hour * 60 + minute) * 60
        self.date = f"{month}/{day}/{year}"

    def stamp(self, step=9):
        self.seconds += step
        h, rest = divmod(self.seconds, 3600)
        m, s = divmod(rest, 60)
        half = "AM" if h < 12 else "PM"
        return line(f"{self.date} {(h - 1) % 12 + 1}:{m:02d}:{s:02d} {half}")


def request_id(n):
    return f"{(n * 2654435761) & 0xFFFFFFFF:08x}"


def notify(draft_id, pack, pick, cards):
    body = {"draftId": draft_id, "SelfPick": pick, "SelfPack": pack,
            "PackCards": ",".join(str(c) for c in cards)}
    return line("Draft.Notify " + text(body))


def make_pick(method, n, draft_id, pack, pick, taken):
    request = {"DraftId": draft_id, "GrpIds": [taken], "Pack": pack, "Pick": pick}
    return line(f"==> {method} " + text({"id": request_id(n), "request": text(request)}))


def older_make_pick(n, draft_id, pack, pick, taken):
    payload = {"DraftId": draft_id, "GrpId": taken, "PackNumber": pack, "PickNumber": pick}
    request = {"Type": 622, "TransId": request_id(n + 7), "Payload": text(payload)}
    return line("==> Event_PlayerDraftMakePick " + text({"id": request_id(n), "request": text(request)}))


def pick_report(n, draft_id, event, pack, pick, cards, taken, when):
    payload = {"PlayerId": None, "ClientPlatform": None, "DraftId": draft_id, "EventId": event,
               "SeatNumber": None, "PackNumber": pack - 1, "PickNumber": pick - 1,
               "PickGrpId": taken, "CardsInPack": cards, "AutoPick": False,
               "TimeRemainingOnPick": 61.5, "EventType": 24, "EventTime": when}
    request = {"Type": 1912, "TransId": request_id(n + 11), "Payload": text(payload)}
    return line("==> LogBusinessEvents " + text({"id": request_id(n), "request": text(request)}))


def join_lines(event, course_id, older):
    entry = {"EventName": event, "EntryCurrencyType": "Gem", "EntryCurrencyPaid": 1500,
             "CustomTokenId": None}
    if older:
        request = {"Type": 600, "TransId": request_id(3), "Payload": text(entry)}
    else:
        request = entry
    course = {"Course": {"CourseId": course_id, "InternalEventName": event,
                         "CurrentModule": "Draft", "ModulePayload": "", "CourseDeck": None}}
    return [line("==> Event_Join " + text({"id": request_id(1), "request": text(request)})),
            f"<== Event_Join({request_id(2)}) " + text(course)]


def deck_submission(event, taken):
    counts = {}
    for card in taken:
        counts[card] = counts.get(card, 0) + 1
    main = [{"cardId": c, "quantity": q} for c, q in list(counts.items())[:23]]
    side = [{"cardId": c, "quantity": q} for c, q in list(counts.items())[23:]]
    request = {"EventName": event,
               "Summary": {"DeckId": "2d4c8e10-7a51-4f0b-9c3e-5b8a1f6d2e47", "Name": "Draft Deck",
                           "Attributes": [{"name": "Version", "value": "1"},
                                          {"name": "Format", "value": "Draft"}],
                           "DeckTileId": taken[0], "DeckArtId": 0, "FormatLegalities": {},
                           "PreferredCosmetics": {}, "DeckValidationSummaries": [],
                           "UnownedCards": {}},
               "Deck": {"MainDeck": main, "ReducedSideboard": [], "Sideboard": side,
                        "CommandZone": [], "Companions": [], "CardSkins": []}}
    return line("==> EventSetDeckV3 " + text({"id": request_id(99), "request": text(request)}))


def complete_line(method, draft_id):
    request = {"DraftId": draft_id, "IsBotDraft": False}
    return line(f"==> {method} " + text({"id": request_id(98), "request": text(request)}))


def business_form(ids, pack_size, seed, event, draft_id, clock, older, completion):
    """2021 to 2023: the first pick's pack only in the pick's report, written for every pick."""
    out = ["Initialize engine version: 2020.3.13f1 (a8fd0de8b1aa)", clock.stamp(0)]
    out += join_lines(event, "6f0e1d2c-3b4a-4958-8776-655443322110", older)
    for n, (pack, pick, cards, taken) in enumerate(deal(ids, pack_size, seed), start=10):
        out.append(clock.stamp())
        if (pack, pick) != (1, 1):
            out.append(notify(draft_id, pack, pick, cards))
        if older:
            out.append(older_make_pick(n, draft_id, pack, pick, taken))
        else:
            out.append(make_pick("Event_PlayerDraftMakePick", n, draft_id, pack, pick, taken))
        month, day, year = clock.date.split("/")
        when = f"{year}-{int(month):02d}-{int(day):02d}T20:{n % 60:02d}:00.000Z"
        out.append(pick_report(n, draft_id, event, pack, pick, cards, taken, when))
    out.append(clock.stamp())
    out.append(complete_line(completion, draft_id))
    return out


def premier_2024_form(ids, seed, event, draft_id, clock):
    """2024 and later: no event on pack or pick lines, the log begins after the join, each pack
    line written twice, and no completion line: the deck submission follows the last pick."""
    out = ["Initialize engine version: 2022.3.42f1 (7a5d2c1b9e04)"]
    taken = []
    for n, (pack, pick, cards, card) in enumerate(deal(ids, 14, seed), start=10):
        out.append(clock.stamp())
        out.append(notify(draft_id, pack, pick, cards))
        out.append(notify(draft_id, pack, pick, cards))
        out.append(make_pick("EventPlayerDraftMakePick", n, draft_id, pack, pick, card))
        taken.append(card)
    out.append(clock.stamp(40))
    out.append(deck_submission(event, taken))
    return out


def reconnect_form(ids, seed, event, draft_id, clock):
    """A client that re-sends its last pack after a reconnect, and pack lines written before the
    previous pick's line."""
    out = [clock.stamp(0)] + join_lines(event, "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", False)
    seen = deal(ids, 14, seed)
    for n, (pack, pick, cards, card) in enumerate(seen[:5], start=10):
        out.append(clock.stamp())
        if (pack, pick) == (1, 3):
            # The third pack's line comes before the second pick's line.
            continue
        out.append(notify(draft_id, pack, pick, cards))
        if (pack, pick) == (1, 1):
            out.append(make_pick("EventPlayerDraftMakePick", n, draft_id, pack, pick, card))
            out.append(notify(draft_id, pack, pick, cards))  # re-sent after a reconnect
        elif (pack, pick) == (1, 2):
            third = seen[2]
            out.append(notify(draft_id, 1, 3, third[2]))
            out.append(make_pick("EventPlayerDraftMakePick", n, draft_id, pack, pick, card))
            out.append(make_pick("EventPlayerDraftMakePick", n + 1, draft_id, 1, 3, third[3]))
        else:
            out.append(make_pick("EventPlayerDraftMakePick", n, draft_id, pack, pick, card))
    return out


def restart_form(ids, seed, event, draft_id, clock):
    """A game client restarted in the middle of a draft: its loading lines, then the rest of the
    draft without an event name."""
    out = [clock.stamp(0)] + join_lines(event, "1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7081", False)
    for n, (pack, pick, cards, card) in enumerate(deal(ids, 14, seed), start=10):
        if (pack, pick) == (2, 5):
            out.append(clock.stamp(30))
            out.append("[Manifest]GET manifest pointer https://assets.example.invalid/manifest")
            out.append("Manifest download complete")
        out.append(clock.stamp())
        out.append(notify(draft_id, pack, pick, cards))
        out.append(make_pick("EventPlayerDraftMakePick", n, draft_id, pack, pick, card))
    out.append(clock.stamp())
    out.append(complete_line("Draft_CompleteDraft", draft_id))
    return out


def write(name, lines):
    with open(os.path.join(HERE, name), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main():
    tsv = sys.argv[1] if len(sys.argv) > 1 else "/work/shared/data/arena-cards.tsv"
    lci, vow, otj = set_ids(tsv, "lci"), set_ids(tsv, "vow"), set_ids(tsv, "otj")
    write("lci-2023-pick-reports.log",
          business_form(lci, 15, 2023, "PremierDraft_LCI_20231114",
                        "3c1f9a52-8e27-4d6b-b0a4-7f25e9c81d36", Clock(11, 20, 2023, 20, 14),
                        False, "Draft_CompleteDraft"))
    write("vow-2021-pick-reports.log",
          business_form(vow, 14, 2021, "PremierDraft_VOW_20211111",
                        "9e8d7c6b-5a49-4382-a716-05f4e3d2c1b0", Clock(11, 21, 2021, 19, 2),
                        True, "DraftCompleteDraft"))
    write("otj-2024-no-join.log",
          premier_2024_form(otj, 2024, "PremierDraft_OTJ_20240416",
                            "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d", Clock(4, 20, 2024, 15, 11)))
    write("lci-2023-reconnect.log",
          reconnect_form(lci, 7, "PremierDraft_LCI_20231114",
                         "7f6e5d4c-3b2a-4190-8f7e-6d5c4b3a2918", Clock(12, 2, 2023, 9, 40)))
    write("lci-2023-restart.log",
          restart_form(lci, 11, "PremierDraft_LCI_20231114",
                       "2e3f4a5b-6c7d-4e8f-9a0b-1c2d3e4f5a6b", Clock(12, 3, 2023, 21, 5)))


if __name__ == "__main__":
    main()
