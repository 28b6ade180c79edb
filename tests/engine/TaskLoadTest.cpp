// TaskLoadTest.cpp - what a task takes from its definition: the request
// settings, the credential, the sinks' settings and the column index.
#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "engine/Task.h"

TEST(TaskLoadTest, ParametersAndCredential)
{
    CTask task;
    ASSERT_TRUE(task.LoadDefinition(
        "<root><network><url>http://h/p</url>"
        "<parameter><name>a</name><value>1</value></parameter>"
        "<parameter><name></name><value>x</value></parameter>"
        "<parameter><name>c</name><value>x y</value></parameter>"
        "<authentication><name>Aladdin</name><pass>open sesame</pass></authentication>"
        "</network></root>"));
    EXPECT_EQ(task.m_strParams, "?a=1&c=x y");
    EXPECT_EQ(task.m_strAuthName, "Aladdin");
    EXPECT_EQ(task.GetAuthorization(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

    struct { const char* pszName; const char* pszPass; const char* pszValue; } cases[] = {
        { "", "", "Basic Og==" },  // the single colon
        { "a", "", "Basic YTo=" },
        { "ab", "", "Basic YWI6" },
        { "\xd6\xd0", "", "Basic 1tA6" },
    };
    for (const auto& c : cases) {
        const std::string strDef = std::string("<root><network><authentication><name>") +
                                   c.pszName + "</name><pass>" + c.pszPass +
                                   "</pass></authentication></network></root>";
        ASSERT_TRUE(task.LoadDefinition(strDef.c_str()));
        EXPECT_EQ(task.GetAuthorization(), c.pszValue) << c.pszName;
        EXPECT_EQ(task.m_strParams, "") << "a reloaded network has no parameters left";
    }
}

TEST(TaskLoadTest, PageTimeoutIsOptionalAndAlwaysBounded)
{
    struct { const char* pszKey; int nSeconds; } cases[] = {
        { "", 60 },                                 // no key: the default
        { "<timeout>5</timeout>", 5 },
        { "<timeout>0</timeout>", 60 },             // no limit is no choice
        { "<timeout>-3</timeout>", 60 },
        { "<timeout>soon</timeout>", 60 },
        { "<timeout>99999999</timeout>", 86400 },   // a day at most
    };
    for (const auto& c : cases) {
        CTask task;
        const std::string strDef = std::string("<root><network><url>http://h/</url>") + c.pszKey + "</network></root>";
        ASSERT_TRUE(task.LoadDefinition(strDef.c_str()));
        EXPECT_EQ(task.m_nTimeout, c.nSeconds) << c.pszKey;
    }
}

TEST(TaskLoadTest, SecondDefinitionReplacesTheFirst)
{
    CTask task;
    CDefOptions o;
    o.strUrl = "http://h/first";
    o.nPeriod = 30;
    o.aParams = {{"a", "1"}};
    o.aFields = {{"f1", "<@@name@@>"}, {"f2", "<@NOW@>"}};
    ASSERT_TRUE(task.LoadDefinition(MakeDefinition(o).c_str()));
    ASSERT_TRUE(task.LoadDefinition(
        "<root><network><url>http://h/second</url></network>"
        "<database><type>2</type><datafield><name>g</name><value></value></datafield></database>"
        "</root>"));
    EXPECT_EQ(task.m_strPageUrl, "http://h/second");
    EXPECT_EQ(task.m_strParams, "");
    EXPECT_EQ(task.GetAuthorization(), "");
    EXPECT_EQ(task.m_aFieldNames, (std::vector<std::string>{"g"}));
    EXPECT_EQ(task.m_aFieldValues, (std::vector<std::string>{""}));
    EXPECT_EQ(task.GetPeriod(), 30) << "no general element: the period stays";
    EXPECT_TRUE(task.GetColumnNames().empty()) << "no location: no columns";
}

TEST(TaskLoadTest, NoRootIsRefusedAndEmptiesTheColumns)
{
    CTask task;
    CDefOptions o;
    ASSERT_TRUE(task.LoadDefinition(MakeDefinition(o).c_str()));
    EXPECT_EQ(task.GetColumnNames().size(), 2u);
    EXPECT_FALSE(task.LoadDefinition("<general><taskname>x</taskname></general>"));
    EXPECT_FALSE(task.LoadDefinition(""));
    EXPECT_FALSE(task.LoadDefinition(nullptr));
    EXPECT_TRUE(task.GetColumnNames().empty());
    EXPECT_EQ(task.GetTaskName(), "test");
    EXPECT_FALSE(task.RunPass()) << "no blocks: nothing to do";
}

TEST(TaskLoadTest, ColumnsFollowOrderAndKeysAreIndexed)
{
    CTask task;
    CDefOptions o;
    o.aNodes = {
        {0, "c", "@td", 3, true, ""},
        {3, "a", "@td@a", 1, false, "href"},
        {5, "", "@td", 2, true, "src"},  // unnamed: "数据"
        {0, "b", "@td", 1, false, ""},   // same order as "a": after it
    };
    ASSERT_TRUE(task.LoadDefinition(MakeDefinition(o).c_str()));
    EXPECT_EQ(task.GetColumnNames(), (std::vector<std::string>{"a", "b", "数据", "c"}));
    EXPECT_EQ(task.m_aKeyColumns, (std::vector<int>{2, 3}));
    EXPECT_EQ(task.m_aOtherColumns, (std::vector<int>{0, 1}));

    struct { const char* pszTemplate; int nColumn; } cases[] = {
        { "<@@b@@>", 1 }, { "<@#b#@>", 1 }, { "<@@B@@>", -1 }, { "<@@c@@>", 3 },
        { "<@@数据@@>", 2 }, { "<@@@@>", -1 }, { "<@@>", -1 }, { "x@@a@@>", -1 },
        { "<@NOW@>", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(task.FindColumn(c.pszTemplate), c.nColumn) << c.pszTemplate;
}
