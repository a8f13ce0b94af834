#!/usr/bin/env python3
"""Writes a search answer as Jira Data Center sends it for fields=*all:
every issue with dozens of members, nested users, comments, custom fields,
sprints, and descriptions from empty to several KB with non-ASCII text.
Deterministic by seed.

    gen_search.py [--issues N] [--seed S] > answer.json
"""
import argparse
import json
import random
import zlib

BASE = "https://jira.example.com"
WORDS = ("login password reset user account sprint backlog release deploy server cache timeout page "
         "report export import mail link token session invoice order customer search filter dashboard "
         "Größe Änderung Übersicht für straße naïve café résumé façade 検索 設定 ユーザー 登録 "
         "поиск пользователь настройки 搜索 用户 设置 ✓ → € 🚀 🐛").split()
PEOPLE = [("anna.schmidt", "Anna Schmidt"), ("jbrown", "James Brown"), ("yuki.tanaka", "田中 由紀"),
          ("o.ivanova", "Ольга Иванова"), ("li.wei", "李伟"), ("mmueller", "Markus Müller"),
          ("s.garcia", "Sofía García"), ("admin", "Administrator")]
STATUSES = [("1", "Open", "new", "blue-gray", "To Do"), ("3", "In Progress", "indeterminate", "yellow", "In Progress"),
            ("10001", "In Review", "indeterminate", "yellow", "In Progress"), ("6", "Closed", "done", "green", "Done")]
TYPES = [("10001", "Story", False), ("10004", "Bug", False), ("10002", "Task", False), ("10003", "Sub-task", True)]


def sentence(rng, n):
    words = [rng.choice(WORDS) for _ in range(n)]
    return " ".join(words).capitalize() + rng.choice([".", ".", "!", "?", ":"])


def text(rng, size):
    """Paragraphs, lists and code-ish lines of about size bytes."""
    parts, length = [], 0
    while length < size:
        kind = rng.random()
        if kind < 0.6:
            part = " ".join(sentence(rng, rng.randint(5, 18)) for _ in range(rng.randint(1, 4)))
        elif kind < 0.85:
            part = "\n".join("* " + sentence(rng, rng.randint(3, 9)) for _ in range(rng.randint(2, 5)))
        else:
            part = "{code}\n" + "\n".join(f'\tif (user.get("{rng.choice(WORDS)}") == null) return {rng.randint(0, 99)};'
                                          for _ in range(rng.randint(1, 4))) + "\n{code}"
        parts.append(part)
        length += len(part.encode()) + 4
    return ("\r\n\r\n" if rng.random() < 0.3 else "\n\n").join(parts)


def avatars(kind, ident):
    return {f"{s}x{s}": f"{BASE}/secure/{kind}avatar?size={name}&avatarId={ident}"
            for s, name in ((48, "large"), (24, "small"), (16, "xsmall"), (32, "medium"))}


def user(rng):
    name, display = rng.choice(PEOPLE)
    return {"self": f"{BASE}/rest/api/2/user?username={name}", "name": name, "key": "JIRAUSER" + str(zlib.crc32(name.encode()) % 100000),
            "emailAddress": f"{name}@example.com", "avatarUrls": avatars("user", 10000 + len(name)),
            "displayName": display, "active": True, "timeZone": "Europe/Berlin"}


def stamp(rng):
    return (f"2026-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}T{rng.randint(0, 23):02d}:"
            f"{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}.{rng.randint(0, 999):03d}+0100")


def description(rng):
    r = rng.random()
    if r < 0.08:
        return None
    if r < 0.12:
        return ""
    if r < 0.5:
        return text(rng, rng.randint(40, 400))
    if r < 0.9:
        return text(rng, rng.randint(400, 2500))
    return text(rng, rng.randint(2500, 8000))


def issue(rng, number, sprint):
    ident = 20000 + number
    sid, sname, skey, scolor, scat = rng.choice(STATUSES)
    tid, tname, subtask = rng.choice(TYPES)
    comments = [{"self": f"{BASE}/rest/api/2/issue/{ident}/comment/{ident * 10 + c}", "id": str(ident * 10 + c),
                 "author": user(rng), "body": text(rng, rng.randint(30, 600)), "updateAuthor": user(rng),
                 "created": stamp(rng), "updated": stamp(rng)} for c in range(rng.choice([0, 0, 1, 2, 3, 5]))]
    fields = {
        "issuetype": {"self": f"{BASE}/rest/api/2/issuetype/{tid}", "id": tid, "description": "A task that needs to be done.",
                      "iconUrl": f"{BASE}/secure/viewavatar?size=xsmall&avatarId=10318&avatarType=issuetype",
                      "name": tname, "subtask": subtask, "avatarId": 10318},
        "timespent": rng.choice([None, 3600, 7200]),
        "project": {"self": f"{BASE}/rest/api/2/project/10000", "id": "10000", "key": "DO", "name": "DevOps",
                    "projectTypeKey": "software", "avatarUrls": avatars("project", 10324)},
        "fixVersions": [{"self": f"{BASE}/rest/api/2/version/10100", "id": "10100", "name": "2026.12", "archived": False,
                         "released": False, "releaseDate": "2026-12-31"}] if rng.random() < 0.4 else [],
        "aggregatetimespent": None,
        "resolution": None if skey != "done" else {"self": f"{BASE}/rest/api/2/resolution/10000", "id": "10000",
                                                   "description": "Work has been completed on this issue.", "name": "Done"},
        "customfield_10104": rng.choice([None, 1.0, 2.0, 3.0, 5.0, 8.0, 13.0]),
        "customfield_10105": f"0|i00{number:04d}:",
        "customfield_10101": [f"com.atlassian.greenhopper.service.sprint.Sprint@{ident:x}[id={sprint},rapidViewId=1,"
                              f"state=ACTIVE,name=DO Sprint {sprint},startDate=2026-12-07T09:00:00.000+01:00,"
                              f"endDate=2026-12-21T17:00:00.000+01:00,completeDate=<null>,activatedDate=2026-12-07T09:02:11.314+01:00,"
                              f"sequence={sprint},goal=Ship the login rework]"],
        "customfield_10102": None, "customfield_10103": None, "customfield_10200": None,
        "customfield_10300": {"self": f"{BASE}/rest/api/2/customFieldOption/10300", "value": rng.choice(["Low", "Medium", "High"]),
                              "id": "10300", "disabled": False} if rng.random() < 0.5 else None,
        "customfield_10400": rng.choice([None, "https://git.example.com/do/merge_requests/" + str(number)]),
        "resolutiondate": stamp(rng) if skey == "done" else None,
        "workratio": -1,
        "lastViewed": rng.choice([None, stamp(rng)]),
        "watches": {"self": f"{BASE}/rest/api/2/issue/DO-{number}/watchers", "watchCount": rng.randint(0, 6), "isWatching": False},
        "created": stamp(rng),
        "priority": {"self": f"{BASE}/rest/api/2/priority/3", "iconUrl": f"{BASE}/images/icons/priorities/medium.svg",
                     "name": rng.choice(["Highest", "High", "Medium", "Low"]), "id": "3"},
        "labels": rng.sample(["backend", "frontend", "security", "ux", "tech-debt", "customer"], rng.randint(0, 3)),
        "timeestimate": None, "aggregatetimeoriginalestimate": None,
        "versions": [],
        "issuelinks": [{"id": str(30000 + number), "self": f"{BASE}/rest/api/2/issueLink/{30000 + number}",
                        "type": {"id": "10000", "name": "Blocks", "inward": "is blocked by", "outward": "blocks",
                                 "self": f"{BASE}/rest/api/2/issueLinkType/10000"},
                        "outwardIssue": {"id": str(ident + 1), "key": f"DO-{number + 1}",
                                         "self": f"{BASE}/rest/api/2/issue/{ident + 1}",
                                         "fields": {"summary": sentence(rng, 6), "status": {"name": "Open", "id": "1"}}}}]
                      if rng.random() < 0.3 else [],
        "assignee": user(rng) if rng.random() < 0.8 else None,
        "updated": stamp(rng),
        "status": {"self": f"{BASE}/rest/api/2/status/{sid}", "description": "", "iconUrl": f"{BASE}/images/icons/statuses/open.png",
                   "name": sname, "id": sid,
                   "statusCategory": {"self": f"{BASE}/rest/api/2/statuscategory/2", "id": 2, "key": skey,
                                      "colorName": scolor, "name": scat}},
        "components": [{"self": f"{BASE}/rest/api/2/component/10000", "id": "10000", "name": "Web"}] if rng.random() < 0.5 else [],
        "timeoriginalestimate": None,
        "description": description(rng),
        "timetracking": {},
        "archiveddate": None,
        "attachment": [],
        "aggregatetimeestimate": None,
        "summary": sentence(rng, rng.randint(4, 12)).rstrip(".!?:"),
        "creator": user(rng),
        "subtasks": [],
        "reporter": user(rng),
        "aggregateprogress": {"progress": 0, "total": 0},
        "environment": None,
        "duedate": None,
        "progress": {"progress": 0, "total": 0},
        "comment": {"comments": comments, "maxResults": len(comments), "total": len(comments), "startAt": 0},
        "votes": {"self": f"{BASE}/rest/api/2/issue/DO-{number}/votes", "votes": 0, "hasVoted": False},
        "worklog": {"startAt": 0, "maxResults": 20, "total": 0, "worklogs": []},
        "archivedby": None,
    }
    return {"expand": "operations,versionedRepresentations,editmeta,changelog,renderedFields",
            "id": str(ident), "self": f"{BASE}/rest/api/2/issue/{ident}", "key": f"DO-{number}", "fields": fields}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--issues", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    issues = [issue(rng, n, 42) for n in range(1, args.issues + 1)]
    answer = {"expand": "schema,names", "startAt": 0, "maxResults": 1000, "total": len(issues), "issues": issues}
    print(json.dumps(answer, ensure_ascii=False, separators=(",", ":")))


if __name__ == "__main__":
    main()
